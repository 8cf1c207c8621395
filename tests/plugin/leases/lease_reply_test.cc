// The getDHCPLeases entry against the same entry written with blobmsg
// calls here: the same bytes, lengths and padding included.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/rpc.h"
#include "lease_test_util.h"
#include "leases/lease_reply.h"
#include "reply_by_calls.h"

namespace {

// The two answers hold the same bytes; both are freed either way.
void expect_same_bytes_freed(struct blob_buf *a, struct blob_buf *b) {
  size_t len = blob_raw_len(a->head);
  EXPECT_EQ(len, blob_raw_len(b->head));
  if (len == blob_raw_len(b->head)) {
    EXPECT_EQ(memcmp(a->head, b->head, len), 0);
  }
  blob_buf_free(a);
  blob_buf_free(b);
}

struct entry_case {
  const char *what;
  int af;
  int32_t expires;
  const char *hostname, *duid;
  uint8_t mac[6];
  std::vector<const char *> addrs;
};

const std::string long_name(300, 'h'), long_duid(200, 'd');
const std::string longer_name(1500, 'n'), longer_duid(1000, 'u');  // longer than any line
const entry_case cases[] = {
    {"v4, every field",
     AF_INET,
     3600,
     "laptop",
     "01:aa:bb",
     {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01},
     {"192.168.1.101"}},
    {"v4, no end, nothing else", AF_INET, -1, nullptr, nullptr, {}, {"10.0.0.1"}},
    {"v4, ended", AF_INET, 0, "a", nullptr, {1, 2, 3, 4, 5, 6}, {"255.255.255.255"}},
    {"v6, no addresses", AF_INET6, 7, nullptr, "00030001a0b1c2d3e4f6", {}, {}},
    {"v6, one", AF_INET6, 2147483647, "ab", "abc", {0, 0, 0, 0, 0, 1}, {"fd00::1"}},
    {"v6, ten",
     AF_INET6,
     1,
     "abcd",
     nullptr,
     {},
     {"fd00::1", "fd00::2", "2001:db8:0:1:2:3:4:5", "::", "::ffff:1.2.3.4", "fe80::1", "fd00:1::1",
      "fd00:2::1", "1::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
    {"names of every length mod 4", AF_INET, 5, "abc", "abcde", {}, {"1.2.3.4"}},
    {"long name and DUID",
     AF_INET6,
     -1,
     long_name.c_str(),
     long_duid.c_str(),
     {9, 9, 9, 9, 9, 9},
     {"fd00::9"}},
    {"texts longer than a line holds",
     AF_INET6,
     30,
     longer_name.c_str(),
     longer_duid.c_str(),
     {1, 0, 0, 0, 0, 0},
     {"fd00::1", "::ffff:255.255.255.255"}},
};

// The entry of a case.
struct lease_entry entry_of(const entry_case &c, const char *host) {
  struct lease_entry e = {};
  e.af = c.af;
  e.expires = c.expires;
  memcpy(e.mac, c.mac, 6);
  e.hostname = host;
  e.duid = c.duid;
  e.hostname_len = host ? static_cast<uint32_t>(strlen(host)) : 0;
  e.duid_len = c.duid ? static_cast<uint32_t>(strlen(c.duid)) : 0;
  e.n_addr = static_cast<uint32_t>(c.addrs.size());
  for (size_t i = 0; i < c.addrs.size(); i++)
    EXPECT_EQ(inet_pton(c.af, c.addrs[i], &e.addr[i]), 1) << c.addrs[i];
  return e;
}

TEST(LeaseReplyEntry, SameBytesAsBlobmsgCalls) {
  for (const auto &c : cases) {
    for (const char *host :
         {c.hostname, static_cast<const char *>("abcd"), static_cast<const char *>("abcdefg")}) {
      {
        SCOPED_TRACE(std::string(c.what) + " / " + (host ? host : "(none)"));
        struct lease_entry e = entry_of(c, host);

        struct blob_buf a = {}, b = {};
        blob_buf_init(&a, 0);
        blob_buf_init(&b, 0);
        void *arr_a = blobmsg_open_array(&a, "dhcp_leases"),
             *arr_b = blobmsg_open_array(&b, "dhcp_leases");
        for (int i = 0; i < 2; i++) {  // twice: the second lies where the first ended
          lease_ref::dhcp_entry(&a, &e);
          lease_reply_dhcp_entry(&b, &e);
        }
        blobmsg_close_array(&a, arr_a);
        blobmsg_close_array(&b, arr_b);
        expect_same_bytes_freed(&a, &b);
      }
    }
  }
}

TEST(LeaseReplyEntry, DuidMemberSameBytesAsBlobmsgCalls) {
  for (const auto &c : cases) {
    if (c.af != AF_INET6 || !c.duid)
      continue;
    for (const char *host : {c.hostname, static_cast<const char *>("abcdefg")}) {
      SCOPED_TRACE(std::string(c.what) + " / " + (host ? host : "(none)"));
      struct lease_entry e = entry_of(c, host);
      struct blob_buf a = {}, b = {};
      blob_buf_init(&a, 0);
      blob_buf_init(&b, 0);
      for (int i = 0; i < 2; i++) {  // twice: the second lies where the first ended
        lease_ref::duid_entry(&a, &e);
        lease_reply_duid_entry(&b, &e);
      }
      expect_same_bytes_freed(&a, &b);
    }
  }
}

// Many entries in turn into two buffers at once, with fields added before
// and after: the same bytes as entry by entry with blobmsg calls.
TEST(LeaseReplyEntry, EntriesInTurnWriteTheSameBytes) {
  std::vector<struct lease_entry> entries;
  const char *hosts[] = {"abcd", nullptr, "a-much-longer-host-name-0123456789"};
  for (const auto &c : cases)
    for (const char *host : hosts)
      entries.push_back(entry_of(c, host));

  // the library's growth (by what is missing: often an entry's room is not
  // there yet) and that of the answers (doubling)
  for (bool answer_growth : {false, true}) {
    SCOPED_TRACE(answer_growth ? "reply_grow" : "the library's growth");
    struct blob_buf by_calls[2] = {}, by_entry[2] = {};
    void *arrays[4];
    for (int k = 0; k < 2; k++) {
      if (answer_growth)
        by_entry[k].grow = reply_grow;
      blob_buf_init(&by_calls[k], 0);
      blob_buf_init(&by_entry[k], 0);
      blobmsg_add_string(&by_calls[k], "before", "x");
      blobmsg_add_string(&by_entry[k], "before", "x");
      arrays[k] = blobmsg_open_array(&by_calls[k], "dhcp_leases");
      arrays[2 + k] = blobmsg_open_array(&by_entry[k], "dhcp_leases");
    }
    for (size_t i = 0; i < 3000; i++) {
      const struct lease_entry &e = entries[i * 7 % entries.size()];
      int k = (i / 3) % 2;
      lease_ref::dhcp_entry(&by_calls[k], &e);
      lease_reply_dhcp_entry(&by_entry[k], &e);
    }
    for (int k = 0; k < 2; k++) {
      blobmsg_close_array(&by_calls[k], arrays[k]);
      blobmsg_close_array(&by_entry[k], arrays[2 + k]);
      blobmsg_add_string(&by_calls[k], "after", "y");
      blobmsg_add_string(&by_entry[k], "after", "y");
      ASSERT_EQ(blob_raw_len(by_calls[k].head), blob_raw_len(by_entry[k].head));
      EXPECT_EQ(memcmp(by_calls[k].head, by_entry[k].head, blob_raw_len(by_calls[k].head)), 0);
      blob_buf_free(&by_calls[k]);
      blob_buf_free(&by_entry[k]);
    }
  }
}

// Texts of every length across the 4-byte padding, each in memory of its
// own exact size (a read past one shows under ASan), the addresses both as
// the line holds them (copied) and not (written here): the same bytes as
// the blobmsg calls, at a buffer's free end and at the end of its memory.
TEST(LeaseReplyEntry, EveryTextLengthSameBytes) {
  const char *v4[] = {"1.2.3.4",       "10.1.2.3",       "10.11.2.3",
                      "10.11.12.3",    "10.11.12.13",    "100.11.12.13",
                      "100.101.12.13", "100.101.102.13", "255.255.255.255"};
  const char *v6[] = {"::",
                      "::1",
                      "1::1",
                      "fd0::1",
                      "fd00::1",
                      "fd00::12",
                      "fd00:1::12",
                      "fd00:1::123",
                      "fd00:1::1234",
                      "2001:db8::1:2:3",
                      "::ffff:1.2.3.4",
                      "::ffff:255.255.255.255",
                      "2001:db8:1:2:3:4:5:6",
                      "1:2:3:4:5:6:7:8",
                      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
  std::vector<std::vector<char>> held;  // every text in a block of its own
  auto hold = [&](const std::string &text) {
    held.emplace_back(text.begin(), text.end());
    held.back().push_back('\0');
    return held.back().data();
  };
  for (size_t len = 0; len <= 40; len++) {
    for (int af : {AF_INET, AF_INET6}) {
      for (bool copied : {false, true}) {
        SCOPED_TRACE(std::to_string(len) + (af == AF_INET ? " v4" : " v6") +
                     (copied ? " copied" : " written"));
        held.clear();
        struct lease_entry e = {};
        e.af = af;
        e.expires = len % 3 ? static_cast<int32_t>(len) : -1;
        e.hostname = len % 5 == 4 ? nullptr : hold(std::string(len, 'a'));
        e.hostname_len = e.hostname ? static_cast<uint32_t>(len) : 0;
        e.duid = len % 7 == 6 ? nullptr : hold(std::string(len + 1, '0'));
        e.duid_len = e.duid ? static_cast<uint32_t>(len + 1) : 0;
        if (len % 2)
          e.mac[5] = static_cast<uint8_t>(len);
        const char **addrs = af == AF_INET ? v4 : v6;
        size_t n_addrs = af == AF_INET ? std::size(v4) : std::size(v6);
        e.n_addr = af == AF_INET ? 1 : static_cast<uint32_t>(len % 11);
        for (uint32_t i = 0; i < (e.n_addr ? e.n_addr : 1); i++) {
          const char *text = addrs[(len + i) % n_addrs];
          if (e.n_addr)
            ASSERT_EQ(inet_pton(af, text, &e.addr[i]), 1) << text;
          else
            text = af == AF_INET ? "0.0.0.0" : "::";
          if (copied && e.n_addr) {  // without addresses slot 0 has no text
            e.addr_text[i] = hold(text);
            e.addr_text_len[i] = static_cast<uint8_t>(strlen(text));
          }
        }

        struct blob_buf a = {}, b = {};
        blob_buf_init(&a, 0);
        blob_buf_init(&b, 0);
        // the first entries where the memory ends (the library grows it
        // by what is missing), later ones in memory the buffer has
        for (int i = 0; i < 3; i++) {
          lease_ref::dhcp_entry(&a, &e);
          lease_reply_dhcp_entry(&b, &e);
          if (af == AF_INET6 && e.duid) {
            lease_ref::duid_entry(&a, &e);
            lease_reply_duid_entry(&b, &e);
          }
        }
        expect_same_bytes_freed(&a, &b);
      }
    }
  }
}

// Near the largest message (a 24-bit length): an entry that still fits
// goes in whole, byte for byte as elsewhere, and one that does not fit
// never goes in in part. The stand-in then leaves it out; the platform's
// libubox checks the limit only when it grows the buffer, so an entry that
// lands in room the buffer already has goes in whole past the limit.
TEST(LeaseReplyEntry, WholeOrNothingAtTheLargestMessage) {
  const std::string name = "host-name", duid = "000100012b3c4d5e001122334455";
  struct lease_entry e = {};
  e.af = AF_INET6;
  e.expires = 60;
  e.hostname = name.c_str();
  e.duid = duid.c_str();
  e.hostname_len = static_cast<uint32_t>(name.size());
  e.duid_len = static_cast<uint32_t>(duid.size());
  e.mac[0] = 2;
  e.n_addr = 2;
  ASSERT_EQ(inet_pton(AF_INET6, "fd00::1", &e.addr[0]), 1);
  ASSERT_EQ(inet_pton(AF_INET6, "fd00:1::2", &e.addr[1]), 1);

  // the entry as it is written anywhere else
  struct blob_buf ref = {};
  blob_buf_init(&ref, 0);
  void *arr = blobmsg_open_array(&ref, "dhcp6_leases");
  lease_reply_dhcp_entry(&ref, &e);
  blobmsg_close_array(&ref, arr);
  const struct blob_attr *entry = static_cast<const struct blob_attr *>(
      blobmsg_data(static_cast<struct blob_attr *>(blob_data(ref.head))));
  const std::string want(reinterpret_cast<const char *>(entry), blob_pad_len(entry));

  // a buffer whose array ends free bytes before the largest message
  constexpr size_t largest_end = 0xfffffc;  // the last 4-byte end within the 24-bit length
  auto used_of = [](const struct blob_buf *buf) {
    return static_cast<size_t>(reinterpret_cast<char *>(buf->head) -
                               static_cast<char *>(buf->buf)) +
           blob_pad_len(buf->head);
  };
  auto filled = [&](struct blob_buf *buf, size_t free) {
    size_t fill = largest_end - free - 64;
    for (int round = 0; round < 2; round++) {  // once to learn the headers' size
      blob_buf_init(buf, 0);
      std::vector<char> bytes(fill);
      blob_put(buf, 1, bytes.data(), static_cast<unsigned int>(fill));
      void *array = blobmsg_open_array(buf, "dhcp6_leases");
      if (round == 1)
        return array;
      fill += largest_end - free - used_of(buf);
    }
    return static_cast<void *>(nullptr);
  };
  for (size_t free :
       {want.size() - 4, want.size(), want.size() + 4, want.size() + 100, size_t{1500}}) {
    SCOPED_TRACE(free);
    struct blob_buf buf = {};
    void *array = filled(&buf, free);
    size_t used = used_of(&buf);
    ASSERT_EQ(used, largest_end - free);
    lease_reply_dhcp_entry(&buf, &e);
    size_t now = used_of(&buf);
    if (free < want.size() && now == used) {
      // left out
    } else {
      ASSERT_EQ(now, used + want.size());
      EXPECT_EQ(std::string(static_cast<char *>(buf.buf) + used, want.size()), want);
    }
    blobmsg_close_array(&buf, array);
    blob_buf_free(&buf);
  }
  blob_buf_free(&ref);
}

}  // namespace
