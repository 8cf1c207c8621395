// The fixture file: which methods the object has and how each answers.
//
//   { "methods": { "<name>": { "reply": {...}, "replies": [{...}, ...],
//                               "raw_hex": ["<one message blob>", ...],
//                               "status": 4, "delay_ms": 300, "never": true } } }
//
// Data replies go out in the order reply, replies, raw_hex; then status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fixture_answer {
  std::vector<std::vector<uint32_t>> messages;  // each one message blob, word aligned
  int status = 0;
  int delay_ms = 0;
  bool never = false;
};

// The method names of the fixture at path; false (with a message on
// stderr) if it cannot be read.
bool fixture_methods(const std::string &path, std::vector<std::string> &names);

// Reads the fixture at path again and fills out with method's answer.
// Returns 0, or the status to answer with when the fixture is unusable
// (reported on stderr) or no longer has the method.
int fixture_lookup(const std::string &path, const std::string &method, fixture_answer &out);
