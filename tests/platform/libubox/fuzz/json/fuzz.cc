// JSON text to blob (blobmsg_add_json_from_string), as getBoardJSON reads
// the board file: what it takes formats back to JSON that it takes again.
// A whole-valued double formats as "2.000000" and may come back as
// another type, so types may change once; from the second round on the
// text must stay the same. A number too large for a double reads as an
// infinity, which the formatter writes as "inf" or "-inf", as the
// platform's does; and an entry of a table without a name is written as
// its value alone, as the platform's writer does: no JSON reader takes
// either back, so such input ends after one round.
#include "tests/harness/fuzz.h"

#include <math.h>

#include <string>

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace {

// Whether the formatter writes attr as no JSON: a double anywhere in it
// that is not finite, or an entry without a name in a table (in_table:
// attr is one).
bool formats_as_no_json(const struct blob_attr *attr, bool in_table)
{
	if (in_table && !blobmsg_name(attr)[0])
		return true;
	if (blobmsg_type(attr) == BLOBMSG_TYPE_DOUBLE)
		return !isfinite(blobmsg_get_double(const_cast<struct blob_attr *>(attr)));
	if (blobmsg_type(attr) != BLOBMSG_TYPE_TABLE && blobmsg_type(attr) != BLOBMSG_TYPE_ARRAY)
		return false;
	const struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, attr, rem) {
		if (formats_as_no_json(cur, blobmsg_type(attr) == BLOBMSG_TYPE_TABLE))
			return true;
	}
	return false;
}

// The text of one more round: parse, format. nullptr when it does not parse.
char *round_trip(const char *text)
{
	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	char *json = nullptr;
	if (blobmsg_add_json_from_string(&b, text)) {
		const struct blob_attr *cur;
		size_t rem;
		bool json_again = true;
		blob_for_each_attr(cur, b.head, rem) {
			json_again = json_again && !formats_as_no_json(cur, true);
		}
		if (!json_again) {
			blob_buf_free(&b);
			return nullptr;
		}
		json = blobmsg_format_json(b.head, true);
		fuzz_check(json != nullptr, "format");
	}
	blob_buf_free(&b);
	return json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	char *first = round_trip(text.c_str());
	if (!first)
		return 0;
	char *second = round_trip(first);
	fuzz_check(second != nullptr, "formatted text parses");
	char *third = round_trip(second);
	fuzz_check(third && !strcmp(second, third), "formatting settles after one round");
	free(first);
	free(second);
	free(third);
	return 0;
}
