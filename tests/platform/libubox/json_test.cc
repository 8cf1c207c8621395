// blobmsg_json: JSON to blobmsg (types, order, nesting), every failure of
// blobmsg_add_json_from_file (which adds nothing), and the formatter's
// compact and indented output.
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "ubox_test_util.h"

extern "C" {
#include <libubox/blobmsg_json.h>
}

using ubox_test::bytes;
using ubox_test::exact_copy;
using ubox_test::message;
using ubox_test::scoped_buf;

namespace {

std::string format(struct blob_attr *attr, bool list = true, int indent = -1)
{
	char *s = blobmsg_format_json_with_cb(attr, list, nullptr, nullptr, indent);
	if (!s)
		return "<null>";
	std::string out(s);
	std::free(s);
	return out;
}

// The message's members as "name:type" for checking the types chosen.
std::string types(const struct blob_attr *attr)
{
	std::string out;
	struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, attr, rem) {
		if (!out.empty())
			out += ",";
		out += std::string(blobmsg_name(cur)) + ":" + std::to_string(blobmsg_type(cur));
		if (blobmsg_type(cur) == BLOBMSG_TYPE_TABLE ||
		    blobmsg_type(cur) == BLOBMSG_TYPE_ARRAY)
			out += "(" + types(cur) + ")";
	}
	return out;
}

std::string test_path(const std::string &name)
{
	mkdir(UBOX_TEST_DIR, 0755);
	return std::string(UBOX_TEST_DIR) + "/" + name;
}

std::string write_test_file(const std::string &name, const std::string &text)
{
	std::string path = test_path(name);
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	return path;
}

}  // namespace

TEST(BlobmsgJson, TypesOrderAndNesting)
{
	scoped_buf s;
	ASSERT_TRUE(blobmsg_add_json_from_string(
		&s.b, R"({"z":"x","i":5,"neg":-2147483648,"big":2147483648,"small":-2147483649,)"
		      R"("f":1.5,"t":true,"no":false,"n":null,)"
		      R"("o":{"a":[1,"two",{"b":[]},[true]]},"e":{}})"));
	EXPECT_EQ(types(s.b.head), "z:3,i:5,neg:5,big:4,small:4,f:8,t:7,no:7,n:0,"
				   "o:2(a:1(:5,:3,:2(b:1()),:1(:7))),e:2()");

	std::map<std::string, struct blob_attr *> by_name;
	struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, s.b.head, rem)
		by_name[blobmsg_name(cur)] = cur;
	EXPECT_EQ(static_cast<int32_t>(blobmsg_get_u32(by_name["neg"])), INT32_MIN);
	EXPECT_EQ(blobmsg_get_u64(by_name["big"]), 2147483648ull);
	EXPECT_EQ(static_cast<int64_t>(blobmsg_get_u64(by_name["small"])), -2147483649ll);
	EXPECT_EQ(blobmsg_data_len(by_name["n"]), 0u);
}

// JSON -> blobmsg -> JSON gives the same text in the compact form.
TEST(BlobmsgJson, RoundTrips)
{
	const char *texts[] = {
		R"({})",
		R"({"a":1,"b":"x"})",
		// As the platform writes them: '/' as it is, a form feed as \u000c.
		R"({"s":"quote\" backslash\\ slash/ nl\n tab\t cr\r bs\b ff\u000c ctl\u0001 utf8 é"})",
		R"({"nums":[0,-1,2147483647,-2147483648,9223372036854775807,-9223372036854775808]})",
		R"({"d":[1.500000,-0.250000,0.100000,3]})",
		R"({"deep":{"a":{"b":{"c":[[],{},[null,true,false]]}}}})",
		R"({"dup":1,"dup2":2})",
	};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		scoped_buf s;
		ASSERT_TRUE(blobmsg_add_json_from_string(&s.b, text));
		EXPECT_EQ(format(s.b.head), text);
	}
}

// Integers print as signed numbers of their own width.
TEST(BlobmsgJson, FormatsIntegersByWidth)
{
	scoped_buf s;
	blobmsg_add_u8(&s.b, "b0", 0);
	blobmsg_add_u8(&s.b, "b2", 2);
	blobmsg_add_u16(&s.b, "i16", 0xffff);
	blobmsg_add_u32(&s.b, "i32", 4294967295u);
	blobmsg_add_u32(&s.b, "i32max", 2147483647u);
	blobmsg_add_u64(&s.b, "i64", 18446744073709551615ull);
	blobmsg_add_u64(&s.b, "i64big", 4294967296ull);
	blobmsg_add_double(&s.b, "d", 2.0);
	EXPECT_EQ(format(s.b.head),
		  R"({"b0":false,"b2":true,"i16":-1,"i32":-1,"i32max":2147483647,)"
		  R"("i64":-1,"i64big":4294967296,"d":2.000000})");
}

// Doubles as the platform prints them, with "%lf".
TEST(BlobmsgJson, FormatsDoublesAsThePlatform)
{
	struct {
		double d;
		const char *text;
	} cases[] = {
		{2.0, "2.000000"},
		{-0.0, "-0.000000"},
		{1.5, "1.500000"},
		{0.1, "0.100000"},
		{1e-7, "0.000000"},
		{-123456789.987654321, "-123456789.987654"},
		{1e20, "100000000000000000000.000000"},
		{HUGE_VAL, "inf"},
	};
	for (const auto &c : cases) {
		scoped_buf s;
		blobmsg_add_double(&s.b, "d", c.d);
		EXPECT_EQ(format(s.b.head), std::string(R"({"d":)") + c.text + "}") << c.d;
	}
	scoped_buf big;
	blobmsg_add_double(&big.b, "d", DBL_MAX);
	std::string text = format(big.b.head);
	EXPECT_EQ(text.size(), 5 + 309 + 7 + 1u) << text;
}

// An entry of a table without a name is written as its value alone, in
// every form, as the platform writes it (the text is then not JSON).
TEST(BlobmsgJson, NamelessTableEntryIsItsValue)
{
	scoped_buf s;
	ASSERT_TRUE(blobmsg_add_json_from_string(
		&s.b, R"({"":"empty name","t":{"":7,"x":[1]},"dup":1})"));
	EXPECT_EQ(format(s.b.head), R"({"empty name","t":{7,"x":[1]},"dup":1})");
	EXPECT_EQ(format(s.b.head, true, 0), "{\n"
					     "\t\"empty name\",\n"
					     "\t\"t\": {\n"
					     "\t\t7,\n"
					     "\t\t\"x\": [\n"
					     "\t\t\t1\n"
					     "\t\t]\n"
					     "\t},\n"
					     "\t\"dup\": 1\n"
					     "}");
	scoped_buf one;
	blobmsg_add_u32(&one.b, "", 5);
	EXPECT_EQ(format(static_cast<struct blob_attr *>(blob_data(one.b.head)), false), "5");
}

TEST(BlobmsgJson, IndentedForm)
{
	scoped_buf s;
	ASSERT_TRUE(
		blobmsg_add_json_from_string(&s.b, R"({"a":1,"list":[1,2],"t":{"s":"x"},"e":{}})"));
	EXPECT_EQ(format(s.b.head, true, 0), "{\n"
					     "\t\"a\": 1,\n"
					     "\t\"list\": [\n"
					     "\t\t1,\n"
					     "\t\t2\n"
					     "\t],\n"
					     "\t\"t\": {\n"
					     "\t\t\"s\": \"x\"\n"
					     "\t},\n"
					     "\t\"e\": {\n"
					     "\t\t\n"
					     "\t}\n"
					     "}");
	EXPECT_EQ(format(s.b.head, true, 1),
		  "{\n\t\t\"a\": 1,\n\t\t\"list\": [\n\t\t\t1,\n\t\t\t2\n\t\t],\n"
		  "\t\t\"t\": {\n\t\t\t\"s\": \"x\"\n\t\t},\n\t\t\"e\": {\n\t\t\t\n\t\t}\n\t}");
}

// Without list, one attribute prints as "name":value; the value form
// leaves out the name; an array attribute as list prints as an array.
TEST(BlobmsgJson, ElementAndValueForms)
{
	scoped_buf s;
	ASSERT_TRUE(blobmsg_add_json_from_string(&s.b, R"({"a":[1,"x"],"n":7})"));
	struct blob_attr *arr = static_cast<struct blob_attr *>(blob_data(s.b.head));
	EXPECT_EQ(format(arr, false), R"("a":[1,"x"])");
	EXPECT_EQ(format(arr, true), R"([1,"x"])");
	char *v = blobmsg_format_json_value(blob_next(arr));
	EXPECT_STREQ(v, "7");
	std::free(v);
	EXPECT_EQ(blobmsg_format_json(nullptr, true), nullptr);

	// A callback may print its own text for an attribute.
	char *c = blobmsg_format_json_with_cb(
		s.b.head, true,
		[](void *, struct blob_attr *a) -> const char * {
			return blobmsg_type(a) == BLOBMSG_TYPE_INT32 ? "\"int\"" : nullptr;
		},
		nullptr, -1);
	EXPECT_STREQ(c, R"({"a":["int","x"],"n":"int"})");
	std::free(c);
}

// Every way a file can fail: false, and the buffer (here with an open
// table) is exactly as before.
TEST(BlobmsgJson, FromFileFailuresAddNothing)
{
	struct file_case {
		const char *what;
		std::string text;
	};
	const file_case cases[] = {
		{"empty", ""},
		{"white space only", " \n\t "},
		{"invalid", "{\"a\":}"},
		{"truncated", "{\"a\":[1,2"},
		{"array at top", "[1,2]"},
		{"string at top", "\"text\""},
		{"number at top", "42"},
		{"null at top", "null"},
		{"too deep", "{\"a\":" + std::string(2000, '[') + std::string(2000, ']') + "}"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::string path = write_test_file("bad.json", c.text);

		scoped_buf s;
		blobmsg_add_u8(&s.b, "before", 1);
		void *t = blobmsg_open_table(&s.b, "open");
		auto snapshot = message(s.b);
		struct blob_attr *head = s.b.head;
		EXPECT_FALSE(blobmsg_add_json_from_file(&s.b, path.c_str()));
		EXPECT_EQ(message(s.b), snapshot);
		EXPECT_EQ(s.b.head, head);
		blobmsg_close_table(&s.b, t);
	}

	scoped_buf s;
	auto snapshot = message(s.b);
	EXPECT_FALSE(blobmsg_add_json_from_file(&s.b, test_path("missing.json").c_str()));
	EXPECT_FALSE(blobmsg_add_json_from_file(&s.b, UBOX_TEST_DIR));  // a directory
	EXPECT_FALSE(blobmsg_add_json_from_file(&s.b, ""));
	EXPECT_EQ(message(s.b), snapshot);
}

// A member that cannot be stored (a name longer than 65535 bytes) fails
// the whole object and rolls back what was added before it.
TEST(BlobmsgJson, FailedMemberRollsBack)
{
	std::string text = "{\"a\":1,\"t\":{\"b\":[1,2],\"" + std::string(70000, 'n') + "\":1}}";
	scoped_buf s;
	blobmsg_add_u8(&s.b, "keep", 1);
	auto snapshot = message(s.b);
	EXPECT_FALSE(blobmsg_add_json_from_string(&s.b, text.c_str()));
	EXPECT_EQ(message(s.b), snapshot);
	EXPECT_EQ(s.b.head, s.b.buf);
}

TEST(BlobmsgJson, FromFileReadsObject)
{
	std::string path =
		write_test_file("good.json", "\n{\n\t\"a\": 1,\n\t\"b\": {\"c\": [\"d\"]}\n}\n\n");
	scoped_buf s;
	ASSERT_TRUE(blobmsg_add_json_from_file(&s.b, path.c_str()));
	EXPECT_EQ(format(s.b.head), R"({"a":1,"b":{"c":["d"]}})");

	// Into an open table, after what is there.
	scoped_buf t;
	blobmsg_add_u8(&t.b, "x", 1);
	void *c = blobmsg_open_table(&t.b, "in");
	ASSERT_TRUE(blobmsg_add_json_from_file(&t.b, path.c_str()));
	blobmsg_close_table(&t.b, c);
	EXPECT_EQ(format(t.b.head), R"({"x":true,"in":{"a":1,"b":{"c":["d"]}}})");
}

// Malformed messages format without reading past their end: broken
// values print as null and walks stop at the first broken attribute.
TEST(BlobmsgJson, FormatsMalformedMessagesSafely)
{
	exact_copy m(bytes("00 00 00 3c"
			   "85 00 00 0a  00 01 'a 00  00 01 00 00"  // int32 of two bytes
			   "83 00 00 0a  00 01 's 00  'x 'y 00 00"  // string without NUL
			   "82 00 00 0c  00 01 't 00"               // table whose child overruns it
			   "  87 00 00 40"
			   "87 00 00 09  00 01 'b 00  01 00 00 00"
			   "87 00 00 fd  00 01 'c 00"));  // overruns the message
	EXPECT_EQ(format(m.attr()), R"({"a":null,"s":null,"t":{},"b":true})");
}

// Nesting far deeper than any real message neither crashes the formatter
// nor is printed beyond a fixed depth.
TEST(BlobmsgJson, DeepNestingIsCut)
{
	scoped_buf s;
	std::vector<void *> cookies;
	for (int i = 0; i < 100000; i++)
		cookies.push_back(blobmsg_open_array(&s.b, nullptr));
	for (auto it = cookies.rbegin(); it != cookies.rend(); ++it)
		blobmsg_close_array(&s.b, *it);
	std::string out = format(s.b.head);
	EXPECT_NE(out.find("null"), std::string::npos);
	EXPECT_LT(out.size(), 2000u);
}

// As json-c's readers on the platform: the first JSON value is taken and
// whatever follows it (text, a second value, a NUL and more) is not read,
// from a string and from a file alike.
TEST(BlobmsgJson, TakesTheFirstValue)
{
	struct first_case {
		const char *what;
		std::string text;
	};
	const first_case cases[] = {
		{"trailing word", "{\"a\":1} x"},
		{"trailing line", "{\"a\":1}\nxyz\n"},
		{"two objects", "{\"a\":1}{\"b\":2}"},
		{"NUL after", std::string("{\"a\":1}\0{", 9)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scoped_buf f;
		std::string path = write_test_file("first.json", c.text);
		ASSERT_TRUE(blobmsg_add_json_from_file(&f.b, path.c_str()));
		EXPECT_EQ(format(f.b.head), "{\"a\":1}");
		if (c.text.find('\0') != std::string::npos)
			continue;
		scoped_buf s;
		ASSERT_TRUE(blobmsg_add_json_from_string(&s.b, c.text.c_str()));
		EXPECT_EQ(format(s.b.head), "{\"a\":1}");
	}
}
