// The libiwinfo stand-in's fixture, call log and close counter, kept in a
// folder of the test's own; the stand-in reads the environment at each call.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace wireless_test {

// Operation name -> JSON value ("-52", "\"Office\"", "{\"fail\":-1}").
using Ops = std::map<std::string, std::string>;

// Every operation succeeding, with values of a 5 GHz access point.
Ops full_ops();

class IwinfoFixture {
 public:
  explicit IwinfoFixture(const std::string &dir);
  // Backends for these names only.
  void set(const std::map<std::string, Ops> &names);
  int closes() const;
  std::vector<std::string> calls() const;
  void clear_log();
  const std::string &fixture_path() const { return fixture_; }
  const std::string &close_path() const { return closes_; }
  const std::string &log_path() const { return log_; }

 private:
  std::string fixture_, closes_, log_;
};

std::string read_text(const std::string &path);
void write_text(const std::string &path, const std::string &text);

}  // namespace wireless_test
