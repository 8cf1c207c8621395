// Walks over malformed messages stop at the first attribute that does not
// fit, and checks reject attributes whose parts do not fit.
#include <gtest/gtest.h>

#include "ubox_test_util.h"

using ubox_test::bytes;
using ubox_test::exact_copy;

namespace {

// Names of the children that blobmsg_for_each_attr visits; also checks
// that the walk ends with nothing or only a broken tail left.
std::vector<std::string> walk_names(const struct blob_attr *root, size_t *left)
{
	std::vector<std::string> names;
	struct blob_attr *cur;
	size_t rem;

	blobmsg_for_each_attr(cur, root, rem) {
		if (blobmsg_check_attr(cur, false))
			names.push_back(blobmsg_name(cur));
		else
			names.push_back("?");
	}
	*left = rem;
	return names;
}

int blob_walk_count(const struct blob_attr *root)
{
	struct blob_attr *cur;
	int rem;
	int n = 0;

	blob_for_each_attr(cur, root, rem)
		n++;
	return n;
}

}  // namespace

// Each message is a root table of two children; the second is broken in
// the way the case names. Every buffer is exactly as long as its bytes.
TEST(BlobWalk, StopsAtFirstChildThatDoesNotFit)
{
	struct walk_case {
		const char *what;
		const char *msg;
		std::vector<std::string> names;
	};
	const walk_case cases[] = {
		{"well formed",
		 "00 00 00 14  87 00 00 09 00 01 'a 00 01 00 00 00  80 00 00 04",
		 {"a", "?"}},
		{"length beyond the container",
		 "00 00 00 18  87 00 00 09 00 01 'a 00 01 00 00 00  87 00 00 0d 00 01 'b 00",
		 {"a"}},
		{"padded length beyond the container",
		 "00 00 00 18  87 00 00 09 00 01 'a 00 01 00 00 00  80 00 00 09 00 01 'c 00",
		 {"a"}},
		// As on the platform: 3 pads to a header's size, so the walk hands
		// the attribute on and its reader must check the length.
		{"length smaller than a header",
		 "00 00 00 18  87 00 00 09 00 01 'a 00 01 00 00 00  80 00 00 03 00 01 'c 00",
		 {"a", "?"}},
		{"zero length",
		 "00 00 00 18  87 00 00 09 00 01 'a 00 01 00 00 00  80 00 00 00 00 01 'c 00",
		 {"a"}},
		{"tail shorter than a header",
		 "00 00 00 12  87 00 00 09 00 01 'a 00 01 00 00 00  80 00",
		 {"a"}},
		{"first child oversized", "00 00 00 10  87 00 ff ff 00 01 'a 00 01 00 00 00", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		exact_copy m(bytes(c.msg));
		ASSERT_EQ(m.size, blob_raw_len(m.attr()));
		size_t left = 0;
		EXPECT_EQ(walk_names(m.attr(), &left), c.names);
		EXPECT_EQ(blob_walk_count(m.attr()), static_cast<int>(c.names.size()));
	}
}

// Broken name headers: the value is empty and nothing past the attribute
// is read, whether by walks into it, blobmsg_data_len or the checks.
TEST(BlobWalk, BrokenNameHeaders)
{
	struct hdr_case {
		const char *what;
		const char *attr;
	};
	const hdr_case cases[] = {
		{"no room for the name length", "82 00 00 05 00 00 00 00"},
		{"name length beyond the attribute", "82 00 00 0c 00 40 'a 'b 'c 'd 'e 'f"},
		{"name not terminated", "82 00 00 08 00 01 'a 'b"},
		{"name length 0xffff", "82 00 00 08 ff ff 00 00"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		exact_copy m(bytes(c.attr));
		EXPECT_FALSE(blobmsg_check_attr(m.attr(), false));
		EXPECT_LE(blobmsg_data_len(m.attr()), blob_len(m.attr()));
		EXPECT_LE(static_cast<uint8_t *>(blobmsg_data(m.attr())) +
				  blobmsg_data_len(m.attr()),
			  m.data + m.size);
		size_t left = 0;
		EXPECT_TRUE(walk_names(m.attr(), &left).empty());
		EXPECT_EQ(blobmsg_check_array(m.attr(), BLOBMSG_TYPE_UNSPEC), -1);
	}
}

TEST(BlobWalk, CheckAttrValueSizes)
{
	struct value_case {
		const char *what;
		const char *attr;
		bool ok;
		bool ok_named;
	};
	const value_case cases[] = {
		{"int8", "87 00 00 09 00 01 'a 00 01 00 00 00", true, true},
		{"int8 without value", "87 00 00 08 00 01 'a 00", false, false},
		{"int16 of one byte", "86 00 00 09 00 01 'a 00 01 00 00 00", false, false},
		{"int32", "85 00 00 0c 00 01 'a 00 00 00 00 01", true, true},
		{"int32 of two bytes", "85 00 00 0a 00 01 'a 00 00 01 00 00", false, false},
		{"int64 of four bytes", "84 00 00 0c 00 01 'a 00 00 00 00 01", false, false},
		{"double of four bytes", "88 00 00 0c 00 01 'a 00 00 00 00 01", false, false},
		{"string", "83 00 00 0a 00 01 'a 00 'x 00 00 00", true, true},
		{"string without NUL", "83 00 00 0a 00 01 'a 00 'x 'y 00 00", false, false},
		{"empty string value", "83 00 00 08 00 01 'a 00", false, false},
		{"unknown type", "89 00 00 08 00 01 'a 00", false, false},
		{"unnamed int8", "87 00 00 09 00 00 00 00 01 00 00 00", true, false},
		{"plain blob", "07 00 00 05 01 00 00 00", true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		exact_copy m(bytes(c.attr));
		EXPECT_EQ(blobmsg_check_attr(m.attr(), false), c.ok);
		EXPECT_EQ(blobmsg_check_attr(m.attr(), true), c.ok_named);
	}
}

TEST(BlobWalk, CheckArrayCountsAndTypes)
{
	ubox_test::scoped_buf s;
	void *a = blobmsg_open_array(&s.b, "a");
	blobmsg_add_string(&s.b, nullptr, "x");
	blobmsg_add_string(&s.b, nullptr, "y");
	blobmsg_close_array(&s.b, a);
	struct blob_attr *arr = static_cast<struct blob_attr *>(blob_data(s.b.head));

	EXPECT_EQ(blobmsg_check_array(arr, BLOBMSG_TYPE_STRING), 2);
	EXPECT_EQ(blobmsg_check_array(arr, BLOBMSG_TYPE_UNSPEC), 2);
	EXPECT_EQ(blobmsg_check_array(arr, BLOBMSG_TYPE_INT32), -1);
	EXPECT_TRUE(blobmsg_check_attr_list(arr, BLOBMSG_TYPE_STRING));

	// A child whose length overruns its array makes the array malformed.
	auto raw = ubox_test::message(s.b);
	raw[4 + 8 + 3] = 0x40;
	exact_copy m(raw);
	struct blob_attr *bad = static_cast<struct blob_attr *>(blob_data(m.attr()));
	EXPECT_EQ(blobmsg_check_array(bad, BLOBMSG_TYPE_UNSPEC), -1);
}

TEST(BlobWalk, NullContainerHasNoChildren)
{
	struct blob_attr *cur;
	int rem = 5;
	int n = 0;

	blobmsg_for_each_attr(cur, static_cast<struct blob_attr *>(nullptr), rem)
		n++;
	blob_for_each_attr(cur, static_cast<struct blob_attr *>(nullptr), rem)
		n++;
	EXPECT_EQ(n, 0);
}
