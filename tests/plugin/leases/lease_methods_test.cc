// getDHCPLeases and getDUIDHints over the bus: rpcd with the plugin, the
// configuration and lease files at their real paths inside the sandbox.
#include <stdio.h>

#include <gtest/gtest.h>

#include <ctype.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/rpc.h"
#include "harness.h"
#include "leases/lease.h"
#include "leases/lease_reply.h"

namespace t = kiv::test;

namespace {

std::string at(long offset) {
  return std::to_string(time(nullptr) + offset);
}

const char dhcp_config[] =
    "config dnsmasq\n"
    "\toption domainneeded '1'\n"
    "\toption local '/lan/'\n"
    "\toption domain 'lan'\n"
    "\toption readethers '1'\n"
    "\toption leasefile '/tmp/dhcp.leases'\n"
    "\toption resolvfile '/tmp/resolv.conf.d/resolv.conf.auto'\n"
    "\n"
    "config dhcp 'lan'\n"
    "\toption interface 'lan'\n"
    "\toption start '100'\n"
    "\toption limit '150'\n"
    "\toption leasetime '12h'\n"
    "\toption dhcpv6 'server'\n"
    "\n"
    "config odhcpd 'odhcpd'\n"
    "\toption maindhcp '0'\n"
    "\toption leasefile '/tmp/hosts/odhcpd'\n"
    "\toption leasetrigger '/usr/sbin/odhcpd-update'\n";

// dnsmasq: IPv4 lines, IPv6 lines with an IAID and the client's DUID, and
// the server's own "duid" line.
std::string dnsmasq_leases() {
  return at(3600) + " aa:bb:cc:dd:ee:01 192.168.1.101 laptop 01:aa:bb:cc:dd:ee:01\n" +
         "0 aa:bb:cc:dd:ee:02 192.168.1.102 * *\n" + at(-100) +
         " AA:bb:CC:dd:EE:03 192.168.1.103 printer *\n" +
         "duid 00:01:00:01:2b:3c:4d:5e:00:11:22:33:44:55\n" + at(1800) +
         " 3598616851 fd00::5e2 tablet 00:01:00:01:2b:3c:4d:5e:a0:b1:c2:d3:e4:f5\n" + at(1800) +
         " 12345 fd00::77 phone 00030001a0b1c2d3e4f6\n" + at(1800) + " 12346 fd00::78 * *\n";
}

// odhcpd: "# " lease lines between the name lines it writes for dnsmasq.
std::string odhcpd_hosts() {
  return "# br-lan 000100012b3c4d5e001122334455 1a2b3c4d desktop " + at(3600) +
         " 3 128 fd00::1a2b/128 fd00:1::1a2b/64 fd00:2::1a2b/64\n"
         "fd00::1a2b desktop\n"
         "# br-lan 001122334466 ipv4 nas " +
         at(600) +
         " 4 32 192.168.1.50/32\n"
         "192.168.1.50 nas\n"
         "# br-lan 00030001A0B1C2D3E4F6 2 - -1 5 128\n"
         "# br-lan - 1 anon 0 6 128 fd00::99/128\n"
         "# br-lan - ipv4 - " +
         at(60) + " 7 32 192.168.1.60/32\n";
}

const char v4_leases[] =
    "\"dhcp_leases\":["
    "{\"expires\":i32:3600,\"hostname\":\"laptop\",\"macaddr\":\"AA:BB:CC:DD:EE:01\","
    "\"duid\":\"01:aa:bb:cc:dd:ee:01\",\"ipaddr\":\"192.168.1.101\"},"
    "{\"expires\":b:0,\"macaddr\":\"AA:BB:CC:DD:EE:02\",\"ipaddr\":\"192.168.1.102\"},"
    "{\"expires\":i32:0,\"hostname\":\"printer\",\"macaddr\":\"AA:BB:CC:DD:EE:03\",\"ipaddr\":"
    "\"192.168.1.103\"},"
    "{\"expires\":i32:600,\"hostname\":\"nas\",\"macaddr\":\"00:11:22:33:44:66\",\"duid\":"
    "\"001122334466\","
    "\"ipaddr\":\"192.168.1.50\"},"
    "{\"expires\":i32:60,\"ipaddr\":\"192.168.1.60\"}]";

const char v6_leases[] =
    "\"dhcp6_leases\":["
    "{\"expires\":i32:1800,\"hostname\":\"tablet\",\"duid\":\"00:01:00:01:2b:3c:4d:5e:a0:b1:c2:d3:"
    "e4:f5\","
    "\"ip6addr\":\"fd00::5e2\",\"ip6addrs\":[\"fd00::5e2\"]},"
    "{\"expires\":i32:1800,\"hostname\":\"phone\",\"macaddr\":\"A0:B1:C2:D3:E4:F6\",\"duid\":"
    "\"00030001a0b1c2d3e4f6\","
    "\"ip6addr\":\"fd00::77\",\"ip6addrs\":[\"fd00::77\"]},"
    "{\"expires\":i32:1800,\"ip6addr\":\"fd00::78\",\"ip6addrs\":[\"fd00::78\"]},"
    "{\"expires\":i32:3600,\"hostname\":\"desktop\",\"macaddr\":\"00:11:22:33:44:55\","
    "\"duid\":\"000100012b3c4d5e001122334455\",\"ip6addr\":\"fd00::1a2b\","
    "\"ip6addrs\":[\"fd00::1a2b\",\"fd00:1::1a2b\",\"fd00:2::1a2b\"]},"
    "{\"expires\":b:0,\"macaddr\":\"A0:B1:C2:D3:E4:F6\",\"duid\":\"00030001A0B1C2D3E4F6\","
    "\"ip6addr\":\"::\","
    "\"ip6addrs\":[]},"
    "{\"expires\":i32:0,\"hostname\":\"anon\",\"ip6addr\":\"fd00::99\",\"ip6addrs\":[\"fd00::99\"]}"
    "]";

const char hints[] =
    "{\"00:01:00:01:2b:3c:4d:5e:a0:b1:c2:d3:e4:f5\":{\"ip6addr\":\"fd00::5e2\",\"ip6addrs\":["
    "\"fd00::5e2\"],"
    "\"hostname\":\"tablet\"},"
    "\"00030001a0b1c2d3e4f6\":{\"ip6addr\":\"fd00::77\",\"ip6addrs\":[\"fd00::77\"],\"hostname\":"
    "\"phone\","
    "\"macaddr\":\"A0:B1:C2:D3:E4:F6\"},"
    "\"000100012b3c4d5e001122334455\":{\"ip6addr\":\"fd00::1a2b\","
    "\"ip6addrs\":[\"fd00::1a2b\",\"fd00:1::1a2b\",\"fd00:2::1a2b\"],\"hostname\":\"desktop\","
    "\"macaddr\":\"00:11:22:33:44:55\"},"
    "\"00030001A0B1C2D3E4F6\":{\"ip6addr\":\"::\",\"ip6addrs\":[],\"macaddr\":\"A0:B1:C2:D3:E4:"
    "F6\"}}";

// Seconds left shrink while the test runs: round them up to the minute.
std::string settle(std::string typed) {
  static const std::string key = "\"expires\":i32:";
  for (size_t at = typed.find(key); at != std::string::npos; at = typed.find(key, at + 1)) {
    size_t digits = at + key.size(), end = digits;
    while (end < typed.size() && isdigit(static_cast<unsigned char>(typed[end])))
      end++;
    if (end == digits)
      continue;
    long n = std::stol(typed.substr(digits, end - digits));
    typed.replace(digits, end - digits, std::to_string((n + 59) / 60 * 60));
  }
  return typed;
}

class LeaseMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    t::require_sandbox();
    for (const char *p :
         {"/etc/config/dhcp", "/tmp/dhcp.leases", "/tmp/hosts/odhcpd", "/tmp/leases"})
      t::remove_path(p);
    bus_.start_rpcd();
  }
  void fixtures() {
    t::write_file("/etc/config/dhcp", dhcp_config);
    t::write_file("/tmp/dhcp.leases", dnsmasq_leases());
    t::write_file("/tmp/hosts/odhcpd", odhcpd_hosts());
  }
  // The one data reply of a successful call, typed and settled.
  std::string call(const std::string &method, const std::string &args = "{}") {
    t::Reply r = bus_.call("kiv-rpc", method, args);
    EXPECT_EQ(r.status, 0) << method << " " << args << "\n" << bus_.logs();
    if (r.typed.size() != 1) {
      ADD_FAILURE() << method << " " << args << ": " << r.typed.size() << " replies";
      return "";
    }
    return settle(r.typed[0]);
  }

  t::Bus bus_;
};

TEST_F(LeaseMethods, FamilyArgument) {
  fixtures();
  const std::string both = std::string("{") + v4_leases + "," + v6_leases + "}";
  struct {
    const char *args;
    std::string reply;
  } cases[] = {
      {"{}", both},
      {"{\"family\":0}", both},
      {"{\"family\":4}", std::string("{") + v4_leases + "}"},
      {"{\"family\":6}", std::string("{") + v6_leases + "}"},
      {"{\"family\":\"4\"}", both},  // not an int32: as if absent
      {"{\"family\":true}", both},
      {"{\"other\":6}", both},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call("getDHCPLeases", c.args), c.reply) << c.args;

  for (const char *args :
       {"{\"family\":5}", "{\"family\":-4}", "{\"family\":10}", "{\"family\":2}"}) {
    t::Reply r = bus_.call("kiv-rpc", "getDHCPLeases", args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.json.empty()) << args;
  }
  // a refused call leaves nothing behind for the next one
  EXPECT_EQ(call("getDHCPLeases", "{\"family\":4}"), std::string("{") + v4_leases + "}");
}

TEST_F(LeaseMethods, DuidHints) {
  fixtures();
  EXPECT_EQ(call("getDUIDHints"), hints);
  EXPECT_EQ(call("getDUIDHints", "{\"ignored\":1}"), hints);
}

TEST_F(LeaseMethods, NoLeaseFiles) {
  EXPECT_EQ(call("getDHCPLeases"), "{\"dhcp_leases\":[],\"dhcp6_leases\":[]}");
  EXPECT_EQ(call("getDHCPLeases", "{\"family\":6}"), "{\"dhcp6_leases\":[]}");
  EXPECT_EQ(call("getDUIDHints"), "{}");
  // configured files that do not exist, defaults absent
  t::write_file("/etc/config/dhcp",
                "config dnsmasq\n\toption leasefile '/tmp/none'\nconfig odhcpd\n\toption leasefile "
                "'/tmp/none6'\n");
  EXPECT_EQ(call("getDHCPLeases", "{\"family\":4}"), "{\"dhcp_leases\":[]}");
}

// The same leases twice: listed twice, hinted once; the first lease of a
// DUID gives the hint, later ones add nothing.
TEST_F(LeaseMethods, Duplicates) {
  t::write_file("/etc/config/dhcp",
                "config dnsmasq\n\toption leasefile '/tmp/leases/a'\n"
                "config dnsmasq\n\toption leasefile '/tmp/leases/a'\n"
                "config odhcpd\n\toption leasefile '/tmp/leases/o'\n");
  t::write_file("/tmp/leases/a", "0 12345 fd00::77 phone 00030001a0b1c2d3e4f6\n");
  t::write_file("/tmp/leases/o",
                "# lan 00030001a0b1c2d3e4f6 1 other -1 1 128 fd00::88/128\n"
                "# lan 0001000100000000a0b1c2d3e4f7 1 one -1 1 128 fd00::1/128\n"
                "# lan 0001000100000000a0b1c2d3e4f7 1 two 0 1 128 fd00::2/128 fd00::3/128\n");
  const char *phone =
      "{\"expires\":b:0,\"hostname\":\"phone\",\"macaddr\":\"A0:B1:C2:D3:E4:F6\",\"duid\":"
      "\"00030001a0b1c2d3e4f6\","
      "\"ip6addr\":\"fd00::77\",\"ip6addrs\":[\"fd00::77\"]}";
  std::string leases = call("getDHCPLeases", "{\"family\":6}");
  EXPECT_EQ(leases.find(std::string(phone) + "," + phone),
            std::string("{\"dhcp6_leases\":[").size())
      << leases;
  EXPECT_EQ(call("getDUIDHints"),
            "{\"00030001a0b1c2d3e4f6\":{\"ip6addr\":\"fd00::77\",\"ip6addrs\":[\"fd00::77\"],"
            "\"hostname\":\"phone\","
            "\"macaddr\":\"A0:B1:C2:D3:E4:F6\"},"
            "\"0001000100000000a0b1c2d3e4f7\":{\"ip6addr\":\"fd00::1\",\"ip6addrs\":[\"fd00::1\"],"
            "\"hostname\":\"one\",\"macaddr\":\"A0:B1:C2:D3:E4:F7\"}}");
}

// Broken lines between good ones cost only themselves.
TEST_F(LeaseMethods, BadLinesAmongGoodOnes) {
  std::string junk(700, '\x80');
  t::write_file("/tmp/dhcp.leases", junk + "\n0 aa:bb:cc:dd:ee:01 192.168.1.101 a *\n" +
                                        std::string("\0\0\0\n", 4) +
                                        "garbage\n0 aa:bb:cc:dd:ee:02 192.168.1.102 b *\n");
  EXPECT_EQ(
      call("getDHCPLeases", "{\"family\":4}"),
      "{\"dhcp_leases\":[{\"expires\":b:0,\"hostname\":\"a\",\"macaddr\":\"AA:BB:CC:DD:EE:01\","
      "\"ipaddr\":\"192.168.1.101\"},{\"expires\":b:0,\"hostname\":\"b\",\"macaddr\":\"AA:BB:CC:DD:"
      "EE:02\","
      "\"ipaddr\":\"192.168.1.102\"}]}");
}

// Both families come from one read of each file: each lease file is opened
// once, and the answer is the same as two calls for one family each. (A
// pipe would show it too, but a FIFO at a lease path counts as missing.)
TEST_F(LeaseMethods, BothFamiliesFromOneReadOfEachFile) {
  fixtures();
  std::string v4 = call("getDHCPLeases", "{\"family\":4}"),
              v6 = call("getDHCPLeases", "{\"family\":6}");
  ASSERT_EQ(v4, std::string("{") + v4_leases + "}");
  ASSERT_EQ(v6, std::string("{") + v6_leases + "}");
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  int w4 = inotify_add_watch(in, "/tmp/dhcp.leases", IN_OPEN);
  int w6 = inotify_add_watch(in, "/tmp/hosts/odhcpd", IN_OPEN);
  ASSERT_GE(w4, 0);
  ASSERT_GE(w6, 0);
  EXPECT_EQ(call("getDHCPLeases"), v4.substr(0, v4.size() - 1) + "," + v6.substr(1));
  // The files were opened before the answer went out.
  int opens4 = 0, opens6 = 0;
  alignas(struct inotify_event) char events[4096];
  ssize_t n;
  while ((n = read(in, events, sizeof(events))) > 0) {
    for (char *p = events; p < events + n;) {
      auto *e = reinterpret_cast<struct inotify_event *>(p);
      opens4 += e->wd == w4;
      opens6 += e->wd == w6;
      p += sizeof(*e) + e->len;
    }
  }
  close(in);
  EXPECT_EQ(opens4, 1);
  EXPECT_EQ(opens6, 1);
}

// Many leases of both families in both files, odhcpd's IPv4 leases among
// its IPv6 ones and a second odhcpd file: the answer for both families is
// the two one-family answers side by side, whatever lands where.
TEST_F(LeaseMethods, BothFamiliesAtLengthWithOdhcpdIpv4Leases) {
  t::write_file("/etc/config/dhcp",
                "config dnsmasq\n\toption leasefile '/tmp/dhcp.leases'\n"
                "config odhcpd 'a'\n\toption leasefile '/tmp/hosts/odhcpd'\n"
                "config odhcpd 'b'\n\toption leasefile '/tmp/leases'\n");
  std::string dnsmasq, odhcpd[2];
  char line[256];
  // ends on whole minutes from now: the seconds that pass between the
  // calls below must not change what settle makes of them
  for (int i = 0; i < 900; i++) {
    if (i % 3)
      snprintf(line, sizeof(line), "%s 02:00:00:00:%02x:%02x 10.1.%d.%d host-%d *\n",
               at(600 + 60 * (i % 10)).c_str(), i >> 8, i & 0xff, i >> 8, i & 0xff, i);
    else
      snprintf(line, sizeof(line), "%s %d fd00::%x h6-%d 00030001a0b1c2d3%04x\n",
               at(600 + 60 * (i % 10)).c_str(), 1000 + i, i + 1, i, i);
    dnsmasq += line;
    if (i % 7 == 3)
      snprintf(line, sizeof(line), "# br-lan %012x ipv4 v4-%d %s %d 32 192.168.%d.%d/32\n", i, i,
               at(300 + 60 * (i % 5)).c_str(), i, i >> 8, i & 0xff);
    else
      snprintf(line, sizeof(line),
               "# br-lan 00010001%08x%012x %x n-%d %s %d 128 fd01::%x/128 fd02::%x:0:1/64\n", i, i,
               i, i, at(900 + 60 * (i % 20)).c_str(), i, i + 1, i + 1);
    odhcpd[i % 2] += line;
  }
  t::write_file("/tmp/dhcp.leases", dnsmasq);
  t::write_file("/tmp/hosts/odhcpd", odhcpd[0]);
  t::write_file("/tmp/leases", odhcpd[1]);
  std::string v4 = call("getDHCPLeases", "{\"family\":4}"),
              v6 = call("getDHCPLeases", "{\"family\":6}");
  ASSERT_GT(v4.size(), 50000u);
  ASSERT_GT(v6.size(), 100000u);
  EXPECT_EQ(call("getDHCPLeases"), v4.substr(0, v4.size() - 1) + "," + v6.substr(1));
  // odhcpd files only, and dnsmasq only
  t::remove_path("/tmp/dhcp.leases");
  v4 = call("getDHCPLeases", "{\"family\":4}");
  v6 = call("getDHCPLeases", "{\"family\":6}");
  EXPECT_EQ(call("getDHCPLeases"), v4.substr(0, v4.size() - 1) + "," + v6.substr(1));
  t::write_file("/tmp/dhcp.leases", dnsmasq);
  t::remove_path("/tmp/hosts/odhcpd");
  t::remove_path("/tmp/leases");
  v4 = call("getDHCPLeases", "{\"family\":4}");
  v6 = call("getDHCPLeases", "{\"family\":6}");
  EXPECT_EQ(call("getDHCPLeases"), v4.substr(0, v4.size() - 1) + "," + v6.substr(1));
}

// An answer the bus cannot carry fails the call alone (status 9, no data,
// never a table cut short), and the host stays on the bus: one family at a
// time still answers, and so does every other method.
TEST_F(LeaseMethods, AnswerBeyondTheBusLimitFailsTheCallOnly) {
  auto dnsmasq = [](int n) {
    std::string out;
    char line[256];
    for (int i = 0; i < n; i++) {
      snprintf(line, sizeof(line),
               "0 02:00:00:00:%02x:%02x 10.0.%d.%d host-with-a-rather-long-name-%06d *\n",
               (i >> 8) & 0xff, i & 0xff, (i >> 8) & 0xff, i & 0xff, i);
      out += line;
    }
    return out;
  };
  t::write_file("/tmp/hosts/odhcpd", "# br-lan 000100015e000001 1 phone 0 1 128 fd00::1/128\n");
  t::write_file("/tmp/dhcp.leases", dnsmasq(9000));  // about 1.2 MB of answer
  for (const char *args : {"{}", "{\"family\":4}"}) {
    t::Reply r = bus_.call("kiv-rpc", "getDHCPLeases", args);
    EXPECT_EQ(r.status, 9) << args;
    EXPECT_TRUE(r.json.empty()) << args;
  }
  ASSERT_TRUE(bus_.rpcd_running()) << bus_.logs();
  std::string v6 = call("getDHCPLeases", "{\"family\":6}");
  EXPECT_NE(v6.find("\"dhcp6_leases\":[{"), std::string::npos) << v6;
  EXPECT_NE(call("getDUIDHints").find("000100015e000001"), std::string::npos);

  t::write_file("/tmp/dhcp.leases", dnsmasq(3000));  // fits
  std::string v4 = call("getDHCPLeases", "{\"family\":4}");
  size_t n = 0;
  for (size_t at = v4.find("\"ipaddr\""); at != std::string::npos;
       at = v4.find("\"ipaddr\"", at + 1))
    n++;
  EXPECT_EQ(n, 3000u);
}

// At the bus limit: the most entries whose answer fits one message all
// come back, and one more fails the call. The last entries land where the
// answer's memory ends (it grows no further than the limit), where each is
// added in exactly its room.
TEST_F(LeaseMethods, AnswerAtTheBusLimit) {
  // lines of one size each, and so entries of one size each
  auto line = [](int i) {
    char text[160];
    snprintf(text, sizeof(text), "%s 02:00:00:%02x:%02x:%02x 10.1%02d.1%02d.1%02d h-%07d *\n",
             at(3600).c_str(), (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff, i / 10000 % 100,
             i / 100 % 100, i % 100, i);
    return std::string(text);
  };
  // an entry's bytes, as the plugin lays it out
  std::string first = line(0);
  struct lease_entry e = {};
  ASSERT_TRUE(lease_parse_line(first.data(), false, 0, time(nullptr), &e));
  struct blob_buf one = {};
  blob_buf_init(&one, 0);
  lease_reply_dhcp_entry(&one, &e);
  const size_t entry_len = blob_len(one.head);
  blob_buf_free(&one);
  // the root, the two arrays' headers ("dhcp_leases", "dhcp6_leases")
  const size_t around = 4 + 20 + 20;
  const int most = static_cast<int>((KIV_BUS_MAX_MSGLEN - bus_frame_room - around) / entry_len);

  t::remove_path("/tmp/hosts/odhcpd");
  for (int n : {most, most + 1}) {
    SCOPED_TRACE(n);
    std::string dnsmasq;
    for (int i = 0; i < n; i++)
      dnsmasq += line(i);
    t::write_file("/tmp/dhcp.leases", dnsmasq);
    t::Reply r = bus_.call("kiv-rpc", "getDHCPLeases", "{}");
    if (n == most + 1) {
      EXPECT_EQ(r.status, 9);
      EXPECT_TRUE(r.json.empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << bus_.logs();
    ASSERT_EQ(r.json.size(), 1u);
    const std::string &json = r.json[0];
    size_t count = 0;
    for (size_t at = json.find("\"ipaddr\""); at != std::string::npos;
         at = json.find("\"ipaddr\"", at + 1))
      count++;
    EXPECT_EQ(count, static_cast<size_t>(n));
    EXPECT_NE(json.find("\"h-" + std::to_string(10000000 + n - 1).substr(1) + "\""),
              std::string::npos);
  }
}

}  // namespace
