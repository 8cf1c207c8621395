// Byte layouts of built messages, checked against hand-written bytes.
#include <gtest/gtest.h>

#include "ubox_test_util.h"

extern "C" {
#include <libubox/utils.h>
}

using ubox_test::bytes;
using ubox_test::message;
using ubox_test::scoped_buf;

// Builds messages with the blob and blobmsg writers and compares the result with layouts spelled
// out by hand. Typically a test fills a scoped_buf through the add, open and close calls, and
// message() then yields the bytes that are held against bytes(). Other cases look at what bytes
// alone can't show: whether the buffer keeps its memory, whether copies survive the buffer moving,
// and what the getters read back. The last test leaves messages aside and checks the allocation
// helper calloc_a.
TEST(BlobBuild, InitLeavesEmptyRootTableAndReusesMemory)
{
	struct blob_buf b;
	std::memset(&b, 0, sizeof(b));

	ASSERT_EQ(blob_buf_init(&b, 0), 0);
	EXPECT_EQ(b.head, b.buf);
	EXPECT_EQ(message(b), bytes("00 00 00 04"));
	EXPECT_EQ(blob_len(b.head), 0u);

	// Each field takes 12 bytes (header 4, name 4, value 4), so about 12000 bytes are written and
	// the second init has a grown block to reuse.
	for (int i = 0; i < 1000; i++)
		blobmsg_add_u32(&b, "n", static_cast<uint32_t>(i));
	void *mem = b.buf;
	ASSERT_EQ(blob_buf_init(&b, 0), 0);
	EXPECT_EQ(b.buf, mem);
	EXPECT_EQ(message(b), bytes("00 00 00 04"));

	// The same empty root, but with the table type in its first byte, where the plain init above
	// was given 0.
	ASSERT_EQ(blobmsg_buf_init(&b), 0);
	EXPECT_EQ(message(b), bytes("02 00 00 04"));
	blob_buf_free(&b);
	EXPECT_EQ(b.buf, nullptr);
}

// Every integer width, a double, a string and names of lengths 0..4,
// whose name headers pad to 4 or 8 bytes.
TEST(BlobBuild, ScalarsAndNameLengths)
{
	scoped_buf s;
	blobmsg_add_u8(&s.b, "", 1);
	blobmsg_add_u8(&s.b, "a", 0);
	blobmsg_add_u16(&s.b, "ab", 0x1234);
	blobmsg_add_u32(&s.b, "abc", 0xdeadbeef);
	blobmsg_add_u64(&s.b, "abcd", 0x0102030405060708ull);
	blobmsg_add_double(&s.b, "d", 1.5);
	blobmsg_add_string(&s.b, "s", "hi");
	blobmsg_add_string(&s.b, "e", "");
	blobmsg_add_field(&s.b, BLOBMSG_TYPE_UNSPEC, "n", nullptr, 0);

	// A length counts the header, the padded name header and the value, but not the padding after
	// the value. For "abc" that is 4 + 8 + 4 = 16 (0x10); for "hi" it is 4 + 4 + 3 = 11 (0x0b),
	// stored in 12 bytes. The padded fields sum to 124, and the root's own header makes 0x80.
	EXPECT_EQ(message(s.b),
		  bytes("00 00 00 80"
			"87 00 00 09  00 00 00 00  01 00 00 00"
			"87 00 00 09  00 01 'a 00  00 00 00 00"
			"86 00 00 0e  00 02 'a 'b  00 00 00 00  12 34 00 00"
			"85 00 00 10  00 03 'a 'b  'c 00 00 00  de ad be ef"
			"84 00 00 14  00 04 'a 'b  'c 'd 00 00  01 02 03 04 05 06 07 08"
			"88 00 00 10  00 01 'd 00  3f f8 00 00 00 00 00 00"
			"83 00 00 0b  00 01 's 00  'h 'i 00 00"
			"83 00 00 09  00 01 'e 00  00 00 00 00"
			"80 00 00 08  00 01 'n 00"));
}

// Tables and arrays nest; array members carry empty names.
TEST(BlobBuild, NestedTablesAndArrays)
{
	scoped_buf s;
	void *t = blobmsg_open_table(&s.b, "t");
	blobmsg_add_u8(&s.b, "x", 1);
	void *l = blobmsg_open_array(&s.b, "l");
	blobmsg_add_u32(&s.b, nullptr, 7);
	// An open nest receives the fields that follow until it is closed with its cookie, so the
	// closes must run innermost first: inner, then l, then t.
	void *inner = blobmsg_open_table(&s.b, nullptr);
	blobmsg_add_string(&s.b, "k", "v");
	blobmsg_close_table(&s.b, inner);
	void *empty = blobmsg_open_array(&s.b, "");
	blobmsg_close_array(&s.b, empty);
	blobmsg_close_array(&s.b, l);
	blobmsg_close_table(&s.b, t);
	blobmsg_add_u8(&s.b, "z", 0);

	// A container's length includes its children with their padding: "l" is 8 + 12 + 20 + 8 = 48
	// (0x30), and "t" is 8 + 12 + 48 = 68 (0x44).
	EXPECT_EQ(message(s.b), bytes("00 00 00 54"
				      "82 00 00 44  00 01 't 00"
				      "  87 00 00 09  00 01 'x 00  01 00 00 00"
				      "  81 00 00 30  00 01 'l 00"
				      "    85 00 00 0c  00 00 00 00  00 00 00 07"
				      "    82 00 00 14  00 00 00 00"
				      "      83 00 00 0a  00 01 'k 00  'v 00 00 00"
				      "    81 00 00 08  00 00 00 00"
				      "87 00 00 09  00 01 'z 00  00 00 00 00"));
}

// A cookie from a failed open (NULL) closes nothing.
TEST(BlobBuild, CloseWithNullCookieIsHarmless)
{
	scoped_buf s;
	blobmsg_add_u8(&s.b, "a", 1);
	auto before = message(s.b);
	blobmsg_close_table(&s.b, nullptr);
	EXPECT_EQ(message(s.b), before);
	// The head must still be the root, or fields added next would land under another parent.
	EXPECT_EQ(s.b.head, s.b.buf);
}

// Copying attributes, also from the buffer being written (which may move).
TEST(BlobBuild, AddBlobCopiesNameTypeAndValue)
{
	scoped_buf src;
	void *t = blobmsg_open_table(&src.b, "tab");
	blobmsg_add_string(&src.b, "k", "value");
	blobmsg_close_table(&src.b, t);
	struct blob_attr *tab = static_cast<struct blob_attr *>(blob_data(src.b.head));

	scoped_buf dst;
	ASSERT_EQ(blobmsg_add_blob(&dst.b, tab), 0);
	EXPECT_EQ(message(dst.b), message(src.b));

	// Self-copies while the buffer grows (and moves) many times over.
	struct blob_attr *orig = blob_memdup(tab);
	for (int i = 0; i < 2000; i++) {
		// Fetched anew in each round, because the previous add may have moved the buffer and left
		// older pointers into it, tab included, dangling. The comparison below uses the separate
		// copy in orig for the same reason.
		struct blob_attr *first = static_cast<struct blob_attr *>(blob_data(src.b.head));
		ASSERT_EQ(blobmsg_add_blob(&src.b, first), 0);
	}
	struct blob_attr *cur;
	size_t rem;
	int n = 0;
	blobmsg_for_each_attr(cur, src.b.head, rem) {
		EXPECT_TRUE(blob_attr_equal(cur, orig)) << n;
		n++;
	}
	// The original and its 2000 copies.
	EXPECT_EQ(n, 2001);
	EXPECT_EQ(rem, 0u);
	std::free(orig);
}

// A field written into room the buffer already has must come out as one
// written after growing: the same bytes, padding zeroed over whatever the
// memory held before. Names of 0 to 19 bytes, values of 0 to 41.
TEST(BlobBuild, FieldsInPlaceMatchFieldsAfterGrowth)
{
	auto build = [](struct blob_buf *b) {
		std::string name, value;
		for (int i = 0; i < 300; i++) {
			// Two tables in three get a null name; the others use the current string, which is
			// itself empty in the first round.
			void *t = blobmsg_open_table(b, i % 3 ? nullptr : name.c_str());
			blobmsg_add_string(b, name.c_str(), value.c_str());
			blobmsg_add_u8(b, value.c_str(), static_cast<uint8_t>(i));
			blobmsg_add_u32(b, nullptr, static_cast<uint32_t>(i));
			blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name.c_str(), value.data(),
					  static_cast<unsigned int>(i % 7));
			void *a = blobmsg_open_array(b, "a");
			blobmsg_add_string(b, nullptr, name.c_str());
			blobmsg_close_array(b, a);
			blobmsg_close_table(b, t);
			name += static_cast<char>('a' + i % 26);
			value += static_cast<char>('A' + i % 26);
			// At 20 characters the name drops 17 and goes on from 3, so the different paddings
			// come round again with other letters.
			if (name.size() > 19)
				name.erase(0, 17);
			if (value.size() > 40)
				value.erase(0, 37);
		}
	};

	scoped_buf grown;  // starts small and grows many times over
	build(&grown.b);

	scoped_buf roomy;  // room for everything, full of garbage
	// The first build supplies the size needed here, so it has to run before this one.
	ASSERT_TRUE(blob_buf_grow(&roomy.b, static_cast<int>(message(grown.b).size()) + 64));
	std::memset(roomy.b.buf, 0xa5, static_cast<size_t>(roomy.b.buflen));
	// The fill also overwrote the root header, so init must write it again before anything is
	// added.
	ASSERT_EQ(blob_buf_init(&roomy.b, 0), 0);
	void *mem = roomy.b.buf;
	build(&roomy.b);
	// An unchanged address shows that the second build ran in place; without it the comparison
	// below could pass after a move.
	EXPECT_EQ(roomy.b.buf, mem);
	EXPECT_EQ(message(roomy.b), message(grown.b));
}

TEST(BlobBuild, PrintfAndStringBuffer)
{
	scoped_buf s;
	EXPECT_EQ(blobmsg_printf(&s.b, "p", "%d-%s", 42, "x"), 4);
	// Reserves 100 bytes, but the field is sized by the string found when it is added: 4 + 4 + 4 =
	// 12 (0x0c) for "abc" with its NUL.
	char *str = static_cast<char *>(blobmsg_alloc_string_buffer(&s.b, "b", 100));
	ASSERT_NE(str, nullptr);
	std::strcpy(str, "abc");
	blobmsg_add_string_buffer(&s.b);
	blobmsg_add_u8(&s.b, "u", 1);

	EXPECT_EQ(message(s.b), bytes("00 00 00 2c"
				      "83 00 00 0d  00 01 'p 00  '4 '2 '- 'x  00 00 00 00"
				      "83 00 00 0c  00 01 'b 00  'a 'b 'c 00"
				      "87 00 00 09  00 01 'u 00  01 00 00 00"));
}

TEST(BlobBuild, GettersReadBigEndianValues)
{
	scoped_buf s;
	blobmsg_add_u8(&s.b, "u8", 0xfe);
	blobmsg_add_u16(&s.b, "u16", 0xfedc);
	blobmsg_add_u32(&s.b, "u32", 0xfedcba98);
	blobmsg_add_u64(&s.b, "u64", 0xfedcba9876543210ull);
	blobmsg_add_double(&s.b, "d", -2.25);
	blobmsg_add_string(&s.b, "s", "text");

	std::vector<struct blob_attr *> a;
	struct blob_attr *cur;
	int rem;
	// The pointers kept in a stay valid only because nothing is added to the buffer afterwards.
	blobmsg_for_each_attr(cur, s.b.head, rem)
		a.push_back(cur);
	ASSERT_EQ(a.size(), 6u);
	EXPECT_EQ(blobmsg_get_u8(a[0]), 0xfe);
	EXPECT_TRUE(blobmsg_get_bool(a[0]));
	EXPECT_EQ(blobmsg_get_u16(a[1]), 0xfedc);
	EXPECT_EQ(blobmsg_get_u32(a[2]), 0xfedcba98u);
	EXPECT_EQ(blobmsg_get_u64(a[3]), 0xfedcba9876543210ull);
	EXPECT_EQ(blobmsg_get_double(a[4]), -2.25);
	EXPECT_STREQ(blobmsg_get_string(a[5]), "text");
	EXPECT_EQ(blobmsg_get_string(nullptr), nullptr);
	EXPECT_STREQ(blobmsg_name(a[3]), "u64");
	EXPECT_EQ(blobmsg_type(a[3]), BLOBMSG_TYPE_INT64);
	EXPECT_EQ(blobmsg_data_len(a[3]), 8u);
	EXPECT_TRUE(blob_is_extended(a[3]));
	// Header 4, name header 2 + 3 + 1 padded to 8, and value 8.
	EXPECT_EQ(blob_raw_len(a[3]), 20u);
	// The signed cast extends the sign from the field's own width: 0xfe in one byte is -2. The
	// unsigned cast of the 32-bit field below keeps its value, and a string casts to 0.
	EXPECT_EQ(blobmsg_cast_s64(a[0]), -2);
	EXPECT_EQ(blobmsg_cast_s64(a[1]), static_cast<int16_t>(0xfedc));
	EXPECT_EQ(blobmsg_cast_u64(a[2]), 0xfedcba98u);
	EXPECT_EQ(blobmsg_cast_u64(a[5]), 0u);
}

TEST(Utils, CallocAZeroesAndAlignsEveryPart)
{
	struct rec {
		int a;
		char c;
	} * r;
	char *name;
	uint64_t *big;

	// The sizes are variable arguments, so a plain 3 would be passed as an int; the cast gives it
	// the width of the other sizes.
	r = static_cast<struct rec *>(
		calloc_a(sizeof(*r), &name, static_cast<size_t>(3), &big, sizeof(*big) * 4));
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->a, 0);
	EXPECT_GT(name, reinterpret_cast<char *>(r));
	EXPECT_GT(reinterpret_cast<char *>(big), name + 2);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(name) % alignof(max_align_t), 0u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % alignof(max_align_t), 0u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(name[i], 0);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(big[i], 0u);
	// Both writes reach the last element of their part: "ab" with its NUL fills the three bytes of
	// name.
	std::strcpy(name, "ab");
	big[3] = 1;
	// One free releases all three parts, as they share a single block.
	std::free(r);

	int arr[7];
	EXPECT_EQ(ARRAY_SIZE(arr), 7u);
}
