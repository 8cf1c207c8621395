// Where the lease files come from: /etc/config/dhcp and the two default
// paths, read through lease_open at the real paths inside the sandbox.
#include <gtest/gtest.h>

#include <dirent.h>
#include <time.h>

#include <string>
#include <vector>

#include "harness.h"
#include "lease_test_util.h"

namespace t = kiv::test;

namespace {

// A file whose one lease is named by tag, so the records tell which file
// they came from.
void dnsmasq_file(const std::string &path, const std::string &tag) {
  // An end of 0 is dnsmasq's mark for a lease that does not run out, so the record does not hang
  // on the clock, and the closing * means no client id.
  t::write_file(path, "0 02:00:00:00:00:01 192.168.1.1 " + tag + " *\n");
}
void odhcpd_file(const std::string &path, const std::string &tag) {
  // The first line is a hosts entry and the second, behind the #, is the lease. A reader that took
  // the hosts entry for a lease would yield "6:o1-host-line" and fail the comparison with "6:o1".
  t::write_file(path,
                "fd00::1 " + tag + "-host-line\n# br-lan - 1 " + tag + " -1 1 128 fd00::1/128\n");
}

// Reads the shared stream from open to close and gives one tag per record, in the order read. The
// prefix comes from the record's address family, so "4:a" is an IPv4 lease with host name a, and
// "?" marks a record without a name.
std::vector<std::string> tags_read() {
  std::vector<std::string> tags;
  lease_open(&lease_test::stream, &lease_test::stream_failed);
  while (const lease_entry *e = lease_next(&lease_test::stream))
    tags.push_back(std::string(e->af == AF_INET ? "4:" : "6:") + (e->hostname ? e->hostname : "?"));
  lease_close(&lease_test::stream);
  return tags;
}

// The count takes in ".", ".." and the descriptor opendir itself holds. These are the same on each
// call, so only the difference between two counts means anything.
int open_fds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d))
    n++;
  closedir(d);
  return n;
}

class LeaseStream : public ::testing::Test {
 protected:
  // Also called by hand between the cases of a table, so it has to bring back the empty state
  // whatever the last case wrote. The sandbox check comes first because the paths removed are the
  // system's real ones.
  void SetUp() override {
    t::require_sandbox();
    for (const char *p :
         {"/etc/config/dhcp", "/tmp/dhcp.leases", "/tmp/hosts/odhcpd", "/tmp/leases"})
      t::remove_path(p);
  }
  // Closes the shared stream also when a failed ASSERT left the test before its own lease_close.
  void TearDown() override { lease_close(&lease_test::stream); }
};

struct SourceCase {
  const char *what;
  const char *config;  // /etc/config/dhcp, or nullptr for none
  // Whether a file lies at each default path; the files under /tmp/leases are there in every case.
  bool dnsmasq_default, odhcpd_default;
  // The tags expected from tags_read, order included.
  std::vector<std::string> tags;
};

// The default is settled for each kind on its own: it is read only if no configured file of that
// kind opens. With a missing and b present, the dnsmasq side gives just "4:b", while the odhcpd
// side still falls back to "6:oddefault". dnsmasq files come before odhcpd files even where the
// odhcpd section stands first.
const SourceCase sources[] = {
    {"no dhcp package: both defaults", nullptr, true, true, {"4:dmdefault", "6:oddefault"}},
    {"no dhcp package, odhcpd default only", nullptr, false, true, {"6:oddefault"}},
    {"nothing anywhere", nullptr, false, false, {}},
    {"a malformed package counts as none",
     "config dnsmasq\n\toption leasefile '/tmp/leases/a\n",
     true,
     true,
     {"4:dmdefault", "6:oddefault"}},
    {"dnsmasq section without leasefile",
     "config dnsmasq\n\toption domainneeded '1'\nconfig odhcpd 'odhcpd'\n\toption maindhcp '0'\n",
     true,
     true,
     {"4:dmdefault", "6:oddefault"}},
    {"two dnsmasq files in section order, then the odhcpd file",
     "config odhcpd 'odhcpd'\n\toption leasefile '/tmp/leases/o1'\n"
     "config dnsmasq\n\toption leasefile '/tmp/leases/a'\n"
     "config dhcp 'lan'\n\toption leasefile '/tmp/leases/x'\n"
     "config dnsmasq 'second'\n\toption leasefile '/tmp/leases/b'\n",
     true,
     true,
     {"4:a", "4:b", "6:o1"}},
    {"a list-valued leasefile is ignored",
     "config dnsmasq\n\tlist leasefile '/tmp/leases/a'\n",
     true,
     true,
     {"4:dmdefault", "6:oddefault"}},
    {"a configured file that does not exist: the default instead",
     "config dnsmasq\n\toption leasefile '/tmp/leases/missing'\n",
     true,
     true,
     {"4:dmdefault", "6:oddefault"}},
    {"a missing file beside one that opens: no default",
     "config dnsmasq\n\toption leasefile '/tmp/leases/missing'\nconfig dnsmasq\n\toption leasefile "
     "'/tmp/leases/b'\n",
     true,
     true,
     {"4:b", "6:oddefault"}},
    {"one file named twice is read twice",
     "config dnsmasq\n\toption leasefile '/tmp/leases/a'\nconfig dnsmasq 'x'\n\toption leasefile "
     "'/tmp/leases/a'\n",
     false,
     false,
     {"4:a", "4:a"}},
    {"a dnsmasq file leaves the odhcpd default alone",
     "config dnsmasq\n\toption leasefile '/tmp/leases/a'\n",
     true,
     true,
     {"4:a", "6:oddefault"}},
    {"type must match exactly",
     "config Dnsmasq\n\toption leasefile '/tmp/leases/a'\n"
     "config odhcpd2\n\toption leasefile '/tmp/leases/o1'\n",
     true,
     true,
     {"4:dmdefault", "6:oddefault"}},
    {"odhcpd files in order; a default of the other kind is unaffected",
     "config odhcpd\n\toption leasefile '/tmp/leases/o2'\nconfig odhcpd 'main'\n\toption leasefile "
     "'/tmp/leases/o1'\n",
     false,
     true,
     {"6:o2", "6:o1"}},
};

TEST_F(LeaseStream, SourcesAndOrder) {
  for (const auto &c : sources) {
    // Without this, "nothing anywhere" would find the default files the first case wrote.
    SetUp();
    if (c.config)
      t::write_file("/etc/config/dhcp", c.config);
    if (c.dnsmasq_default)
      dnsmasq_file("/tmp/dhcp.leases", "dmdefault");
    if (c.odhcpd_default)
      odhcpd_file("/tmp/hosts/odhcpd", "oddefault");
    // Written even where the configuration names none of them, so a file read by mistake shows up
    // as an extra tag, such as "4:x" from the section of type dhcp.
    dnsmasq_file("/tmp/leases/a", "a");
    dnsmasq_file("/tmp/leases/b", "b");
    dnsmasq_file("/tmp/leases/x", "x");
    odhcpd_file("/tmp/leases/o1", "o1");
    odhcpd_file("/tmp/leases/o2", "o2");
    EXPECT_EQ(tags_read(), c.tags) << c.what;
  }
}

TEST_F(LeaseStream, OpenTakesTheTimeAndOrdersTheFiles) {
  t::write_file("/etc/config/dhcp", "config dnsmasq\n\toption leasefile '/tmp/leases/a'\n");
  dnsmasq_file("/tmp/leases/a", "a");
  odhcpd_file("/tmp/hosts/odhcpd", "o");
  // Routers count time in 64 bits; a 32-bit build without them ends in 2038.
  static_assert(sizeof(time_t) == 8 && sizeof(lease_test::stream.now) == 8);
  // Clock readings before and after the open bracket the stream's time, so the check holds even if
  // a second ticks over in between.
  int64_t before = time(nullptr);
  lease_open(&lease_test::stream, &lease_test::stream_failed);
  const struct lease_stream *s = (&lease_test::stream);
  EXPECT_GE(s->now, before);
  EXPECT_LE(s->now, time(nullptr));
  // An ASSERT, since files[0] and files[1] are indexed below.
  ASSERT_EQ(s->count, 2u);
  EXPECT_EQ(s->current, 0u);
  EXPECT_FALSE(s->files[0].odhcpd);
  EXPECT_TRUE(s->files[1].odhcpd);
  lease_close(&lease_test::stream);
  EXPECT_EQ(s->count, 0u);
  EXPECT_EQ(s->files, nullptr);
  EXPECT_NE(s->now, 0);  // kept
}

// Each call owns its stream: two open at once read the same files from
// the start, each at its own place, and each closes only its own files.
TEST_F(LeaseStream, StreamsOfTwoCallsReadApart) {
  dnsmasq_file("/tmp/dhcp.leases", "d");
  odhcpd_file("/tmp/hosts/odhcpd", "o");
  // The baseline for the counts below: each stream holds two files, so two open streams add 4 and
  // closing one leaves 2.
  int fds = open_fds();
  bool failed_a = false, failed_b = false;
  struct lease_stream a, b;
  lease_open(&a, &failed_a);
  const lease_entry *first = lease_next(&a);  // part-way through the first file
  ASSERT_NE(first, nullptr);
  // Kept as text before b opens, to show later that b's open and first read left a's record as it
  // was.
  const std::string first_a = lease_test::render(first);
  lease_open(&b, &failed_b);
  EXPECT_EQ(open_fds(), fds + 4);
  const lease_entry *first_b = lease_next(&b);
  ASSERT_NE(first_b, nullptr);
  EXPECT_EQ(lease_test::render(first_b), first_a) << "b starts at the start";
  EXPECT_EQ(lease_test::render(first), first_a) << "a's record is a's own";
  const lease_entry *second = lease_next(&a);
  ASSERT_NE(second, nullptr);
  // Each file holds one lease, so a's second record must come from the odhcpd file; a restart
  // caused by b would give the dnsmasq lease again.
  EXPECT_TRUE(second->odhcpd) << "a goes on where it was";
  lease_close(&a);
  EXPECT_EQ(open_fds(), fds + 2);
  const lease_entry *second_b = lease_next(&b);
  ASSERT_NE(second_b, nullptr);
  EXPECT_TRUE(second_b->odhcpd);
  // Both of b's files are used up, though a was closed in the middle of b's reading.
  EXPECT_EQ(lease_next(&b), nullptr);
  lease_close(&b);
  EXPECT_EQ(open_fds(), fds);
  lease_close(&b);  // closing a closed stream does nothing
  EXPECT_EQ(lease_next(&b), nullptr);
  // Both flags began false, so neither stream reported a failure at any point, the repeated close
  // and the read after it included.
  EXPECT_FALSE(failed_a || failed_b);
}

}  // namespace
