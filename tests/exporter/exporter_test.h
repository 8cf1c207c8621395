// What the exporter's end-to-end tests share: a small HTTP client, the
// exporter started on a Bus, series looked up in an answer, and the
// sample router's fixtures at their real paths.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace kiv::test {

struct HttpAnswer {
  int status = -1;  // -1: no answer
  std::string headers, body;
  std::string header(const std::string &name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
          line[name.size()] == ':') {
        std::string v = line.substr(name.size() + 1);
        while (!v.empty() && (v[0] == ' '))
          v.erase(0, 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' '))
          v.pop_back();
        return v;
      }
    }
    return "";
  }
};

// One HTTP/1.0 request to address:port (IPv4), read to the end.
inline HttpAnswer http_request(const std::string &address, int port, const std::string &method,
                               const std::string &path, const std::string &extra_headers = "",
                               int timeout_ms = 10000) {
  HttpAnswer a;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return a;
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return a;
  }
  std::string req =
      method + " " + path + " HTTP/1.0\r\nHost: " + address + "\r\n" + extra_headers + "\r\n";
  if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return a;
  }
  std::string all;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0)
      break;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t split = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.", 0) != 0 || split == std::string::npos)
    return a;
  a.status = std::atoi(all.c_str() + 9);
  a.headers = all.substr(0, split);
  a.body = all.substr(split + 4);
  return a;
}

inline HttpAnswer scrape(int port, const std::string &accept = "",
                         const std::string &address = "127.0.0.1") {
  return http_request(address, port, "GET", "/metrics",
                      accept.empty() ? "" : "Accept: " + accept + "\r\n");
}

// The absolute path of a program on the PATH (daemons are exec'd by path).
inline std::string program_path(const std::string &name) {
  std::string p = sh_out("command -v " + name);
  while (!p.empty() && p.back() == '\n')
    p.pop_back();
  return p;
}

inline std::string exporter_path() {
  return KIV_EXPORTER;
}

// Waits (10 s at most) until something accepts on address:port.
inline bool wait_listening(const std::string &address, int port) {
  for (int i = 0; i < 200; i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The exporter on bus, with args after the socket; waits until it listens.
inline void start_exporter(Bus &bus, const std::vector<std::string> &args, int port = 9734,
                           const std::string &address = "127.0.0.1") {
  std::vector<std::string> argv = {exporter_path(), "-s", bus.socket()};
  argv.insert(argv.end(), args.begin(), args.end());
  bus.start_daemon("kiv-exporter", argv);
  bus.wait_output("kiv-exporter", "listening on");
  ASSERT_TRUE(wait_listening(address, port)) << bus.logs();
}

// The value of the sample whose line starts with series (name and labels
// as written, e.g. `kiv_up{method="getBoardJSON"}`); NAN if absent.
inline double sample_value(const std::string &text, const std::string &series) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
        line[series.size()] == ' ')
      return std::strtod(line.c_str() + series.size() + 1, nullptr);
  return NAN;
}

inline bool has_prefix_line(const std::string &text, const std::string &prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0)
      return true;
  return false;
}

// The sample router's board, leases and DSL line at their real paths.
inline void write_router_fixtures(const std::string &model = "ACME AR300 v2") {
  write_file("/etc/board.json", R"({"model":{"id":"acme,ar300-v2","name":")" + model +
                                    R"("},"system":{"hostname":"ar300","compat_version":"1.1"}})");
  long now = static_cast<long>(time(nullptr));
  write_file("/tmp/dhcp.leases",
             std::to_string(now + 43000) +
                 " 98:5a:eb:12:34:56 192.168.1.100 macbook 01:98:5a:eb:12:34:56\n" +
                 std::to_string(now + 2710) +
                 " b8:27:eb:aa:bb:cc 192.168.1.150 raspberrypi 01:b8:27:eb:aa:bb:cc\n"
                 "0 3c:2a:f4:44:55:66 192.168.1.20 printer *\n");
  write_file("/tmp/hosts/odhcpd", "# br-lan 000100012b4d5c6e985aeb123456 5aeb1234 macbook " +
                                      std::to_string(now + 43000) +
                                      " 200 128 fd4a:1130::100/128\nfd4a:1130::100\tmacbook\n");
  write_file("/etc/init.d/dsl_control",
             "#!/bin/sh\n[ \"$1\" = kivstat ] || exit 1\n"
             "echo 'dsl.line_state=\"UP\"'\necho dsl.data_rate_down=109999000\n"
             "echo dsl.data_rate_up=39999000\necho dsl.noise_margin_down=8\n"
             "echo dsl.errors_crc_p=17\necho dsl.line_uptime=86421\n",
             0755);
}

// A veth pair whose far end sits in namespace far, quiet but for what a
// test sends: no IPv6, neighbours fixed, so that no ARP, router or
// multicast traffic moves its counters.
inline void make_quiet_veth(const std::string &dev, const std::string &far_ns,
                            const std::string &near_ip, const std::string &far_ip) {
  std::string far = dev + "f";
  std::string cmds =
      "set -e; ip netns add " + far_ns + " 2>/dev/null || true;" + "ip link add " + dev +
      " address 02:00:00:00:00:01 type veth peer name " + far +
      " address 02:00:00:00:00:02 netns " + far_ns + ";" + "sysctl -qw net.ipv6.conf." + dev +
      ".disable_ipv6=1;" + "ip netns exec " + far_ns + " sysctl -qw net.ipv6.conf." + far +
      ".disable_ipv6=1;" + "ip addr add " + near_ip + "/24 dev " + dev + ";" + "ip -n " + far_ns +
      " addr add " + far_ip + "/24 dev " + far + ";" + "ip neigh replace " + far_ip +
      " lladdr 02:00:00:00:00:02 dev " + dev + " nud permanent;" + "ip -n " + far_ns +
      " neigh replace " + near_ip + " lladdr 02:00:00:00:00:01 dev " + far + " nud permanent;" +
      "ip link set " + dev + " up; ip -n " + far_ns + " link set " + far + " up";
  ASSERT_EQ(sh(cmds), 0) << cmds;
}

// Sends n UDP datagrams of payload bytes from namespace far to ip port 9
// (discard); each is payload + 42 bytes on the wire (Ethernet, IPv4, UDP).
inline void send_udp(const std::string &far_ns, const std::string &ip, int n, int payload) {
  std::string cmd = "ip netns exec " + far_ns + " bash -c 'p=$(head -c " + std::to_string(payload) +
                    " /dev/zero | tr \"\\0\" x); for i in $(seq " + std::to_string(n) +
                    "); do printf %s \"$p\" >/dev/udp/" + ip + "/9; done'";
  ASSERT_EQ(sh(cmd), 0) << cmd;
}

inline unsigned long long sysfs_counter(const std::string &dev, const std::string &stat) {
  return std::strtoull(sh_out("cat /sys/class/net/" + dev + "/statistics/" + stat).c_str(), nullptr,
                       10);
}

}  // namespace kiv::test
