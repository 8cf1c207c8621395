// getHostHints with the stand-in service as network.rrdns: when a lookup is
// made, what it carries, and how its answer (or none) names the hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/hosts/e2e.h"

using namespace hosts_test;
using kiv::test::write_file;

namespace {

// Runs the plugin in rpcd against a scripted resolver and compares whole getHostHints answers. A
// test writes the local sources, and resolver() writes the scripted reply and puts the service on
// the bus. The service logs each lookup to the record file, so the tests can check both what was
// asked and whether anything was asked at all. Sources are read anew on every call, which lets a
// test change them while rpcd runs.
constexpr const char *fixture_path = "/tmp/rrdns/fixture.json";
constexpr const char *record_path = "/tmp/rrdns/record.jsonl";

// A missing file gives an empty list, which counts as no lookup. Spaces and tabs are dropped
// everywhere, even inside strings, so expected lines must be written without them.
std::vector<std::string> record_lines() {
  std::vector<std::string> lines;
  std::ifstream in(record_path);
  for (std::string line; std::getline(in, line);) {
    std::string compact;
    for (char c : line)
      if (c != ' ' && c != '\t')
        compact += c;
    if (!compact.empty())
      lines.push_back(compact);
  }
  return lines;
}

// Polls until `pred` holds or `ms` pass.
template <typename Pred>
bool wait_for(Pred pred, int ms) {
  // The condition is tested before the deadline, so it gets at least one try, and one more after
  // the sleep that crosses the deadline.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class HostHintsResolve : public ::testing::Test {
 protected:
  // The sandbox check comes first because the tests overwrite system files such as /etc/ethers.
  // Removing the directory keeps lookups recorded by an earlier test out of the counts.
  void SetUp() override {
    kiv::test::require_sandbox();
    clear_sources();
    kiv::test::remove_path("/tmp/rrdns");
  }
  // The fixture must exist before the service starts, and the wait matters because a call made
  // before the object appears would just get the local names.
  void resolver(const std::string &lookup) {
    write_file(fixture_path, "{\"methods\":{\"lookup\":" + lookup + "}}");
    bus.start_service("network.rrdns", fixture_path, record_path);
    bus.wait_object("network.rrdns");
  }
  Bus bus;
};

// Hosts with local names and addresses of both families.
void named_hosts() {
  // Leases are read only when this file exists, and without it the host six-local would be absent.
  // That host's MAC, 02:00:00:00:06:03, is the tail of the client identifier in the lease line.
  write_file("/etc/config/dhcp", "config dnsmasq\n\toption domain 'lan'\n");
  write_file("/tmp/hosts/odhcpd",
             "# lan 00030001020000000603 ipv6 six-local 0 200 128 fd06::3/128\n");
  write_file("/etc/ethers",
             "02:00:00:00:06:01 10.6.0.1\n"
             "02:00:00:00:06:01 one-local\n"
             "02:00:00:00:06:02 10.6.0.2\n"
             "02:00:00:00:06:02 two-local\n"
             "02:00:00:00:06:05 10.6.0.45\n"
             "02:00:00:00:06:04 10.6.0.45\n"
             "02:00:00:00:06:06\n");
}

const char *const local_answer =
    "{\"02:00:00:00:06:01\":{\"ipv4\":\"10.6.0.1\",\"name\":\"one-local\"},"
    "\"02:00:00:00:06:02\":{\"ipv4\":\"10.6.0.2\",\"name\":\"two-local\"},"
    "\"02:00:00:00:06:03\":{\"ipv6\":\"fd06::3\",\"name\":\"six-local\"},"
    "\"02:00:00:00:06:04\":{\"ipv4\":\"10.6.0.45\"},"
    "\"02:00:00:00:06:05\":{\"ipv4\":\"10.6.0.45\"},"
    "\"02:00:00:00:06:06\":{}}";

TEST_F(HostHintsResolve, NamesFromTheAnswerAndTheArgumentsOfTheLookup) {
  named_hosts();
  resolver(R"({"reply":{
      "10.6.0.1": "one-resolved",
      "10.6.0.2": 7,
      "FD06:0:0:0:0:0:0:3": "six-resolved",
      "10.6.0.45": "shared",
      "10.6.0.99": "stranger",
      "bogus": "x"}})");
  start_plugin(bus);
  EXPECT_EQ(host_hints(bus),
            "{\"02:00:00:00:06:01\":{\"ipv4\":\"10.6.0.1\",\"name\":\"one-resolved\"},"
            "\"02:00:00:00:06:02\":{\"ipv4\":\"10.6.0.2\",\"name\":\"two-local\"},"
            "\"02:00:00:00:06:03\":{\"ipv6\":\"fd06::3\",\"name\":\"six-resolved\"},"
            "\"02:00:00:00:06:04\":{\"ipv4\":\"10.6.0.45\",\"name\":\"shared\"},"
            "\"02:00:00:00:06:05\":{\"ipv4\":\"10.6.0.45\"},"
            "\"02:00:00:00:06:06\":{}}");
  std::vector<std::string> calls = record_lines();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            "{\"method\":\"lookup\",\"args\":{\"addrs\":[\"10.6.0.1\",\"10.6.0.2\",\"fd06::3\","
            "\"10.6.0.45\",\"10.6.0.45\"],\"timeout\":250,\"limit\":5}}");
}

// The resolver is present and recording, so the empty record proves that no call was made, not
// that none could be.
TEST_F(HostHintsResolve, NoLookupWithoutAddresses) {
  resolver(R"({"reply":{}})");
  start_plugin(bus);
  // No host at all.
  EXPECT_EQ(host_hints(bus), "{}");
  // Hosts, but none with an address.
  write_file("/etc/ethers", "02:00:00:00:06:11\n02:00:00:00:06:12 named\n");
  EXPECT_EQ(host_hints(bus),
            "{\"02:00:00:00:06:11\":{},\"02:00:00:00:06:12\":{\"name\":\"named\"}}");
  EXPECT_TRUE(record_lines().empty());
}

TEST_F(HostHintsResolve, LocalNamesWhenTheResolverIsAbsentOrFails) {
  named_hosts();
  start_plugin(bus);
  EXPECT_EQ(host_hints(bus), local_answer);
  // The service appears while rpcd is already running. The single recorded lookup shows that the
  // second call reached it and fell back because of the failure.
  resolver(R"({"status": 4})");
  EXPECT_EQ(host_hints(bus), local_answer);
  EXPECT_EQ(record_lines().size(), 1u);
}

TEST_F(HostHintsResolve, LocalNamesAfterTheLimitAndALateAnswerIsDropped) {
  named_hosts();
  resolver(R"({"reply":{"10.6.0.1":"too-late"},"delay_ms":2600})");
  start_plugin(bus);
  // Checks the answer as well as timing it, so a fast but wrong reply cannot pass.
  auto timed_answer = [&] {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host_hints(bus), local_answer);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  // The second call outlasts the first call's late answer, which must not
  // reach a table that is gone.
  EXPECT_GE(timed_answer(), 1900);
  // If the first call gives up near 1900 ms, its answer at 2600 ms arrives while this call is
  // still waiting.
  EXPECT_GE(timed_answer(), 1900);
  write_file(fixture_path, R"({"methods":{"lookup":{"never":true}}})");
  EXPECT_GE(timed_answer(), 1900);
  EXPECT_EQ(record_lines().size(), 3u);
  stop_rpcd_clean(bus);
}

// Fifty calls in flight at once, each with a host table of its own: every
// caller gets exactly its own host, named by the one slow answer, and rpcd
// ends without a leak report (in the sanitizer build).
TEST_F(HostHintsResolve, FiftyOverlappingCalls) {
  constexpr int calls = 50;
  // Upper-case hex matches the way keys are printed, so the same text serves the ethers line and
  // the expected reply: 10 gives 0A and 50 gives 32.
  auto mac_of = [](int i) {
    char mac[32];
    snprintf(mac, sizeof(mac), "02:00:00:00:07:%02X", i);
    return std::string(mac);
  };
  std::string names;
  for (int i = 1; i <= calls; i++)
    names += std::string(i > 1 ? "," : "") + "\"10.7.0." + std::to_string(i) + "\":\"host" +
             std::to_string(i) + "\"";
  // The delay keeps earlier calls open while later ones start. All calls get the same fifty names,
  // and each table must pick out its own.
  resolver("{\"reply\":{" + names + "},\"delay_ms\":1500}");
  start_plugin(bus);

  // Sized up front so that every thread writes its own element and nothing is reallocated. Slot 0
  // stays unused because hosts count from 1.
  std::vector<Reply> replies(calls + 1);
  std::vector<std::thread> callers;
  for (int i = 1; i <= calls; i++) {
    // Each call needs its own version of this file, so it may be rewritten only after the previous
    // call has read it.
    write_file("/etc/ethers", mac_of(i) + " 10.7.0." + std::to_string(i) + "\n");
    callers.emplace_back([&, i] { replies[i] = bus.call("kiv-rpc", "getHostHints", "{}", 10000); });
    // The handler has read its sources once its lookup is recorded.
    ASSERT_TRUE(wait_for([&] { return record_lines().size() == static_cast<size_t>(i); }, 5000))
        << i;
  }
  for (auto &t : callers)
    t.join();

  for (int i = 1; i <= calls; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].status, 0);
    ASSERT_EQ(replies[i].typed.size(), 1u);
    EXPECT_EQ(replies[i].typed[0], "{\"" + mac_of(i) + "\":{\"ipv4\":\"10.7.0." +
                                       std::to_string(i) + "\",\"name\":\"host" +
                                       std::to_string(i) + "\"}}");
  }
  EXPECT_EQ(record_lines().size(), static_cast<size_t>(calls));
  stop_rpcd_clean(bus);
}

}  // namespace
