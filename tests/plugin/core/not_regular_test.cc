// Every file the plugin reads, replaced by something that is no regular
// file: each answers as if the file were missing, and the host answers the
// next call at once.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {
namespace {

// A limit well below the harness default: a plugin stuck in open() or in
// an endless read would miss it.
constexpr int call_ms = 3000;

enum class kind { fifo, dev_zero, directory, socket };

const char *kind_name(kind k) {
  switch (k) {
    case kind::fifo: return "FIFO without a writer";
    case kind::dev_zero: return "link to /dev/zero";
    case kind::directory: return "directory";
    case kind::socket: return "socket";
  }
  return "";
}

void make(const std::string &path, kind k) {
  remove_path(path);
  ASSERT_EQ(sh("mkdir -p \"$(dirname " + path + ")\""), 0);
  switch (k) {
    case kind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path; break;
    case kind::dev_zero: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path; break;
    case kind::directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; break;
    case kind::socket: {
      // The socket file stays after the socket is closed; nobody accepts.
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)), 0) << path;
      close(fd);
      break;
    }
  }
}

struct method_call {
  const char *method;
  const char *args;
};

struct path_case {
  const char *path;
  std::vector<method_call> calls;  // the methods that read it
};

// What a call answers: its status and data, in one text.
std::string answer(Bus &bus, const method_call &m) {
  Reply r = bus.call("kiv-rpc", m.method, m.args, call_ms);
  std::string out = std::to_string(r.status);
  for (const auto &t : r.typed)
    out += " " + t;
  return out;
}

class NotRegularTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { require_sandbox(); }
  void SetUp() override {
    for (const char *p : {"/etc/config/dhcp", "/etc/ethers", "/etc/board.json", "/tmp/dhcp.leases",
                          "/tmp/hosts/odhcpd", "/tmp/leases.conf"})
      remove_path(p);
    // Content at every other path, so that a path read as missing shows.
    write_file("/etc/board.json", R"({"model":{"id":"kiv"}})");
    write_file("/tmp/dhcp.leases", "0 02:00:00:00:00:01 192.168.1.10 laptop *\n");
    write_file("/tmp/hosts/odhcpd",
               "# br-lan 00030001020000000002 1 phone -1 2 128 fd00::2/128\n"
               "# br-lan 001122334466 ipv4 nas -1 4 32 192.168.1.50/32\n");
    write_file("/etc/ethers", "02:00:00:00:00:03 printer\n02:00:00:00:00:04 192.168.1.4\n");
    bus.start_rpcd();
  }
  Bus bus;
};

const std::vector<method_call> lease_methods = {
    {"getDHCPLeases", "{}"}, {"getDUIDHints", "{}"}, {"getHostHints", "{}"}};

TEST_F(NotRegularTest, EachPathCountsAsMissing) {
  const std::vector<path_case> cases = {
      {"/tmp/dhcp.leases", lease_methods},
      {"/tmp/hosts/odhcpd", lease_methods},
      {"/etc/ethers", {{"getHostHints", "{}"}}},
      {"/etc/board.json", {{"getBoardJSON", "{}"}}},
  };
  for (const auto &c : cases) {
    // The fixture of this path, to put back after each kind.
    const std::string saved = sh_out(std::string("cat ") + c.path);
    remove_path(c.path);
    std::vector<std::string> missing;
    for (const auto &m : c.calls)
      missing.push_back(answer(bus, m));

    for (kind k : {kind::fifo, kind::dev_zero, kind::directory, kind::socket}) {
      make(c.path, k);
      for (size_t i = 0; i < c.calls.size(); i++) {
        EXPECT_EQ(answer(bus, c.calls[i]), missing[i])
            << c.path << " as a " << kind_name(k) << ", " << c.calls[i].method;
        // The host is free: the next call answers at once.
        EXPECT_EQ(bus.call("kiv-rpc", "getDHCPLeases", R"({"family":7})", call_ms).status, 2)
            << c.path << " as a " << kind_name(k) << ", after " << c.calls[i].method;
      }
    }
    remove_path(c.path);
    write_file(c.path, saved);
  }
  // The missing board file answers as the method describes it.
  remove_path("/etc/board.json");
  EXPECT_EQ(answer(bus, {"getBoardJSON", "{}"}), "9");
}

// A lease file that the configuration names is held to the same rule; the
// default file is then read in its place.
TEST_F(NotRegularTest, ConfiguredLeaseFileCountsAsMissing) {
  write_file("/etc/config/dhcp",
             "config dnsmasq\n\toption leasefile '/tmp/leases.conf'\n"
             "config odhcpd 'odhcpd'\n\toption leasefile '/tmp/leases.conf'\n");
  const std::string defaults = answer(bus, {"getDHCPLeases", "{}"});
  EXPECT_NE(defaults.find("laptop"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("nas"), std::string::npos) << defaults;
  for (kind k : {kind::fifo, kind::dev_zero, kind::directory, kind::socket}) {
    make("/tmp/leases.conf", k);
    EXPECT_EQ(answer(bus, {"getDHCPLeases", "{}"}), defaults) << kind_name(k);
  }
}

// A regular file is read as before, also when it is reached through a
// symbolic link.
TEST_F(NotRegularTest, LinkToRegularFileIsRead) {
  const std::string direct = answer(bus, {"getBoardJSON", "{}"});
  EXPECT_EQ(direct, R"(0 {"model":{"id":"kiv"}})");
  ASSERT_EQ(sh("mv /etc/board.json /etc/board.real && ln -s /etc/board.real /etc/board.json"), 0);
  EXPECT_EQ(answer(bus, {"getBoardJSON", "{}"}), direct);
  remove_path("/etc/board.real");
}

// The board file is read by the plugin itself now; what the JSON library's
// file reader took or refused stays so, NUL bytes included. Non-finite
// numbers fail it.
TEST_F(NotRegularTest, BoardFileAnswersAsBefore) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string answer;
  } cases[] = {
      {"{}", "0 {}"},
      {" \n{\"a\":{\"b\":[1,\"x\"]}}\n\t", R"(0 {"a":{"b":[i32:1,"x"]}})"},
      {"[1]", "9"},
      {"not json", "9"},
      {"", "9"},
      {"{\"a\":1}\0"s, "9"},
      {"{\"a\":\"x\0y\"}"s, "9"},
      {"{\"a\":1}\0  "s, "9"},
      // Numbers that are no finite double: JSON cannot carry them on, so
      // the board fails rather than answer "inf" as a number.
      {R"({"a":1e400})", "9"},
      {R"({"a":[1,{"b":-1e400}]})", "9"},
      {R"({"a":{"b":{"c":[NaN]}}})", "9"},
      {R"({"a":Infinity})", "9"},
      {R"({"a":1e300,"b":-2.5})", R"(0 {"a":d:1e+300,"b":d:-2.5})"},
  };
  for (const auto &c : cases) {
    write_file("/etc/board.json", c.text);
    EXPECT_EQ(answer(bus, {"getBoardJSON", "{}"}), c.answer) << c.text;
  }
}

}  // namespace
}  // namespace kiv::test
