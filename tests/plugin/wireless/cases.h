// Case tables shared by the unit tests and the tests over the bus: each
// behaviour is stated once and checked both in-process and end to end.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "iwinfo_fixture.h"

struct blob_attr;

namespace wireless_test {

// One entry of "iwinfo" for the operations of full_ops(), in answer order.
struct Entry {
  const char *op;     // the operation it comes from
  const char *key;    // its key in "iwinfo"
  const char *typed;  // its value, typed
  bool radio;         // part of the radio set
};
extern const std::vector<Entry> entry_cases;

// The typed "iwinfo" table for full_ops(), less the entry `without`.
std::string iwinfo_typed(bool radio_only, const std::string &without = "");

// One operation's value and the entry it yields (alone in its fixture).
struct BitCase {
  const char *op;
  const char *value;
  const char *key;
  const char *expected;
};
extern const std::vector<BitCase> bit_cases;

// Status replies and their answers, with the backends of walk_backends().
struct WalkCase {
  const char *status;
  const char *expected;
};
extern const std::vector<WalkCase> walk_cases;
std::map<std::string, Ops> walk_backends();

// A status reply damaged in one place, and the answer: the walk of the
// damaged container stops there, everything else is sent.
struct DamageCase {
  const char *what;
  std::function<void(struct blob_attr *root)> damage;
  const char *expected;
};
extern const char *const damaged_status;
extern const std::vector<DamageCase> damage_cases;

}  // namespace wireless_test
