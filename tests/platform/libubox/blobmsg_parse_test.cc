// blobmsg_parse fills a slot only for a well-formed attribute of the
// policy's name and type.
#include <gtest/gtest.h>

#include "ubox_test_util.h"

using ubox_test::bytes;
using ubox_test::exact_copy;
using ubox_test::scoped_buf;

namespace {

enum { P_STR, P_U32, P_TAB, P_BOOL, P_ANY, P_ABC, P_MISSING, P_WRONG, P_CAST, P_ARR, __P_MAX };

// In the enum's order: C++ has no array designators.
const struct blobmsg_policy policy[__P_MAX] = {
	{"str", BLOBMSG_TYPE_STRING},     {"u32", BLOBMSG_TYPE_INT32},
	{"tab", BLOBMSG_TYPE_TABLE},      {"bool", BLOBMSG_TYPE_BOOL},
	{"any", BLOBMSG_TYPE_UNSPEC},     {"ab", BLOBMSG_TYPE_STRING},
	{"missing", BLOBMSG_TYPE_STRING}, {"wrong", BLOBMSG_TYPE_STRING},
	{"small", BLOBMSG_CAST_INT64},    {"arr", BLOBMSG_TYPE_ARRAY},
};
}  // namespace

TEST(BlobmsgParse, MatchesNameAndType)
{
	scoped_buf s;
	blobmsg_add_string(&s.b, "str", "first");
	blobmsg_add_u32(&s.b, "u32", 7);
	void *t = blobmsg_open_table(&s.b, "tab");
	blobmsg_add_string(&s.b, "str", "nested");
	blobmsg_close_table(&s.b, t);
	blobmsg_add_u8(&s.b, "bool", 1);
	blobmsg_add_u64(&s.b, "any", 5);
	blobmsg_add_string(&s.b, "a", "prefix");
	blobmsg_add_string(&s.b, "abc", "longer");
	blobmsg_add_u32(&s.b, "wrong", 1);
	blobmsg_add_u16(&s.b, "small", 3);
	blobmsg_add_string(&s.b, "arr", "not an array");
	blobmsg_add_string(&s.b, "str", "second");

	struct blob_attr *tb[__P_MAX];
	std::memset(tb, 0xa5, sizeof(tb));
	EXPECT_EQ(blobmsg_parse(policy, __P_MAX, tb, blob_data(s.b.head), blob_len(s.b.head)), 0);
	ASSERT_NE(tb[P_STR], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[P_STR]), "first");
	ASSERT_NE(tb[P_U32], nullptr);
	EXPECT_EQ(blobmsg_get_u32(tb[P_U32]), 7u);
	ASSERT_NE(tb[P_TAB], nullptr);
	ASSERT_NE(tb[P_BOOL], nullptr);
	EXPECT_TRUE(blobmsg_get_bool(tb[P_BOOL]));
	ASSERT_NE(tb[P_ANY], nullptr);
	EXPECT_EQ(blobmsg_type(tb[P_ANY]), BLOBMSG_TYPE_INT64);
	EXPECT_EQ(tb[P_ABC], nullptr);
	EXPECT_EQ(tb[P_MISSING], nullptr);
	EXPECT_EQ(tb[P_WRONG], nullptr);
	ASSERT_NE(tb[P_CAST], nullptr);
	EXPECT_EQ(blobmsg_cast_u64(tb[P_CAST]), 3u);
	EXPECT_EQ(tb[P_ARR], nullptr);

	// One level down through blobmsg_parse_attr.
	struct blob_attr *inner[__P_MAX];
	EXPECT_EQ(blobmsg_parse_attr(policy, __P_MAX, inner, tb[P_TAB]), 0);
	ASSERT_NE(inner[P_STR], nullptr);
	EXPECT_STREQ(blobmsg_get_string(inner[P_STR]), "nested");
	EXPECT_EQ(inner[P_U32], nullptr);
}

// As on the platform, an empty message is an invalid argument.
TEST(BlobmsgParse, EmptyDataClearsSlots)
{
	struct blob_attr *tb[__P_MAX];
	std::memset(tb, 0xa5, sizeof(tb));
	EXPECT_EQ(blobmsg_parse(policy, __P_MAX, tb, nullptr, 0), -EINVAL);
	for (auto *p : tb)
		EXPECT_EQ(p, nullptr);
}

// The first malformed attribute ends the parse with -1, as on the
// platform: it is not stored, nor is anything after it.
TEST(BlobmsgParse, StopsAtMalformedAttribute)
{
	exact_copy m(
		bytes("00 00 00 3c"
		      "83 00 00 0c  00 03 's 't  'r 00 00 00"               // "str" without a value
		      "85 00 00 0e  00 03 'u '3  '2 00 00 00  00 07 00 00"  // "u32" of two bytes
		      "87 00 00 0c  00 03 'b 'o  'o 'l 00 00"               // name not terminated
		      "83 00 00 0f  00 03 's 't  'r 00 00 00  'o 'k 00 00"));

	struct blob_attr *tb[__P_MAX];
	EXPECT_EQ(blobmsg_parse(policy, __P_MAX, tb, blob_data(m.attr()), blob_len(m.attr())), -1);
	EXPECT_EQ(tb[P_STR], nullptr);
	EXPECT_EQ(tb[P_U32], nullptr);
	EXPECT_EQ(tb[P_BOOL], nullptr);

	// A good one before the first bad one stays.
	exact_copy g(bytes("00 00 00 24"
			   "83 00 00 0f  00 03 's 't  'r 00 00 00  'o 'k 00 00"
			   "85 00 00 0e  00 03 'u '3  '2 00 00 00  00 07 00 00"));
	EXPECT_EQ(blobmsg_parse(policy, __P_MAX, tb, blob_data(g.attr()), blob_len(g.attr())), -1);
	ASSERT_NE(tb[P_STR], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[P_STR]), "ok");
	EXPECT_EQ(tb[P_U32], nullptr);
}

// A walk that ends early (an attribute overrunning the message) keeps
// what came before it; as on the platform, the result does not say so.
TEST(BlobmsgParse, StopsAtOverrunningAttribute)
{
	exact_copy m(bytes("00 00 00 20"
			   "85 00 00 10  00 03 'u '3  '2 00 00 00  00 00 00 09"
			   "83 00 00 40  00 03 's 't  'r 00 00 00"));

	struct blob_attr *tb[__P_MAX];
	EXPECT_EQ(blobmsg_parse(policy, __P_MAX, tb, blob_data(m.attr()), blob_len(m.attr())), 0);
	ASSERT_NE(tb[P_U32], nullptr);
	EXPECT_EQ(blobmsg_get_u32(tb[P_U32]), 9u);
	EXPECT_EQ(tb[P_STR], nullptr);
}

// The slots fill in order with the elements whose type matches the next
// slot's policy; an element of another type is passed over.
TEST(BlobmsgParse, ArrayByPosition)
{
	static const struct blobmsg_policy pos[] = {
		{nullptr, BLOBMSG_TYPE_STRING},
		{nullptr, BLOBMSG_TYPE_INT32},
		{nullptr, BLOBMSG_TYPE_STRING},
	};
	scoped_buf s;
	void *a = blobmsg_open_array(&s.b, "a");
	blobmsg_add_string(&s.b, nullptr, "x");
	blobmsg_add_string(&s.b, nullptr, "not int");
	blobmsg_add_u32(&s.b, nullptr, 5);
	blobmsg_add_string(&s.b, nullptr, "z");
	blobmsg_close_array(&s.b, a);
	struct blob_attr *arr = static_cast<struct blob_attr *>(blob_data(s.b.head));

	struct blob_attr *tb[3];
	EXPECT_EQ(blobmsg_parse_array(pos, 3, tb, blobmsg_data(arr),
				      static_cast<unsigned int>(blobmsg_data_len(arr))),
		  0);
	ASSERT_NE(tb[0], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[0]), "x");
	ASSERT_NE(tb[1], nullptr);
	EXPECT_EQ(blobmsg_get_u32(tb[1]), 5u);
	ASSERT_NE(tb[2], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[2]), "z");
}
