// Helpers shared by the libubox tests: hand-written bytes and buffers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
}

namespace ubox_test {

// "87 00 00 09 'a" -> bytes; spaces are ignored, 'x puts the character x.
inline std::vector<uint8_t> bytes(const char *text)
{
	std::vector<uint8_t> out;
	for (const char *p = text; *p;) {
		if (*p == ' ') {
			p++;
		} else if (*p == '\'') {
			out.push_back(static_cast<uint8_t>(p[1]));
			p += 2;
		} else {
			out.push_back(static_cast<uint8_t>(
				std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
			p += 2;
		}
	}
	return out;
}

// The message of buf: its root attribute with padding.
inline std::vector<uint8_t> message(const struct blob_buf &buf)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(buf.head);
	return std::vector<uint8_t>(p, p + blob_pad_len(buf.head));
}

// A heap copy of exactly the given bytes, so that the sanitizer catches
// any read past their end.
struct exact_copy {
	explicit exact_copy(const std::vector<uint8_t> &b) : size(b.size())
	{
		data = static_cast<uint8_t *>(std::malloc(size ? size : 1));
		std::memcpy(data, b.data(), size);
	}
	~exact_copy()
	{
		std::free(data);
	}
	exact_copy(const exact_copy &) = delete;
	exact_copy &operator=(const exact_copy &) = delete;
	struct blob_attr *attr() const
	{
		return reinterpret_cast<struct blob_attr *>(data);
	}
	uint8_t *data;
	size_t size;
};

struct scoped_buf {
	scoped_buf()
	{
		std::memset(&b, 0, sizeof(b));
		blob_buf_init(&b, 0);
	}
	~scoped_buf()
	{
		blob_buf_free(&b);
	}
	scoped_buf(const scoped_buf &) = delete;
	scoped_buf &operator=(const scoped_buf &) = delete;
	struct blob_buf b;
};

}  // namespace ubox_test
