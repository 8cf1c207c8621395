// hints_from_dhcp_hosts on a small package "dhcp".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/plugin/hosts/fixture.h"

using hosts_test::HintTable;

namespace {

// Returns void because ASSERT_NE needs that. A failed assertion leaves only this helper, and the
// calling test still goes on to compare its reply.
void dhcp_hosts(HintTable &t, const std::string &config) {
  std::string dir = std::string(HOSTS_FIXTURE_DIR) + "/config";
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before uci_load reads it. Truncating drops the sections an earlier test wrote.
  std::ofstream(dir + "/dhcp", std::ios::trunc) << config;
  struct uci_context *ctx = uci_alloc_context();
  ASSERT_NE(ctx, nullptr);
  // Without this libuci would look for the package in its default folder, /etc/config.
  uci_set_confdir(ctx, dir.c_str());
  struct uci_package *pkg = nullptr;
  uci_load(ctx, "dhcp", &pkg);
  // The result of uci_load is not looked at; a failed load shows here as a package that is still
  // null.
  ASSERT_NE(pkg, nullptr);
  hints_from_dhcp_hosts(&t.dr, ctx, pkg);
  // Frees the package along with the context. The tests call reply() after this, so the table must
  // hold its own copies of names and addresses.
  uci_free_context(ctx);
}

// A MAC keeps the values of the first section that names it: 00:11:22:33:44:01 stays "pair", while
// the last section still fills AA:BB:CC:DD:EE:FF. An ip that is a list, a host name or IPv6 gives
// no ipv4, yet the record remains, if need be empty.
TEST(DhcpHosts, SectionsGiveTheirAddressAndNameToEachMac) {
  HintTable t;
  dhcp_hosts(t, R"(
config dnsmasq
	option leasefile '/nonexistent'

config host 'pair'
	option mac '00:11:22:33:44:02  00:11:22:33:44:01'
	option ip '192.168.1.50'
	option name 'pair'

config host
	list mac '00:11:22:33:44:03'
	list mac '00:11:22:33:44:04'
	option ip '192.168.1.51'
	option name 'listed'

config host
	option mac '00:11:22:33:44:05'
	option name 'no-ip'

config host
	option mac '00:11:22:33:44:06'
	list ip '192.168.1.52'
	option name 'ip-list'

config host
	option mac '00:11:22:33:44:07'
	option ip 'printer.lan'

config host
	option mac '00:11:22:33:44:08'
	option ip 'fd00::8'
	list name 'name-list'

config host
	option mac 'not-a-mac'
	option ip '192.168.1.53'
	option name 'bogus'

config host
	option ip '192.168.1.54'
	option name 'no-mac'

config domain
	option mac '00:11:22:33:44:09'
	option name 'other-type'

config host
	option mac 'aa:bb:cc:dd:ee:ff	00:11:22:33:44:01'
	option ip '192.168.1.99'
	option name 'later'
)");
  // Records come sorted by MAC, not in file order: the first section lists 02 before 01.
  EXPECT_EQ(t.reply(),
            "{\"00:11:22:33:44:01\":{\"ipv4\":\"192.168.1.50\",\"name\":\"pair\"},"
            "\"00:11:22:33:44:02\":{\"ipv4\":\"192.168.1.50\",\"name\":\"pair\"},"
            "\"00:11:22:33:44:03\":{\"ipv4\":\"192.168.1.51\",\"name\":\"listed\"},"
            "\"00:11:22:33:44:04\":{\"ipv4\":\"192.168.1.51\",\"name\":\"listed\"},"
            "\"00:11:22:33:44:05\":{\"name\":\"no-ip\"},"
            "\"00:11:22:33:44:06\":{\"name\":\"ip-list\"},"
            "\"00:11:22:33:44:07\":{},"
            "\"00:11:22:33:44:08\":{},"
            "\"AA:BB:CC:DD:EE:FF\":{\"ipv4\":\"192.168.1.99\",\"name\":\"later\"}}");
}

TEST(DhcpHosts, NoHostSectionsNoRecords) {
  HintTable t;
  dhcp_hosts(t, "config dnsmasq\n\toption domain 'lan'\n");
  EXPECT_EQ(t.reply(), "{}");
}

}  // namespace
