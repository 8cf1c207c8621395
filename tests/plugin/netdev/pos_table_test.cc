// The open-addressed position table: keys whose hashes collide, or whose
// slots run past the table's end, are still each found, and a key that is
// not there ends at a free slot.
#include "netdev/pos_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Keys {
  std::vector<std::string> names;
  struct pos_table t = {};

  // Every key filed under hash(i), which the test chooses.
  template <class Hash>
  void file(Hash hash) {
    ASSERT_TRUE(pos_table_init(&t, static_cast<uint32_t>(names.size())));
    for (uint32_t i = 0; i < names.size(); i++) {
      struct pos_slot *s = slot(hash(i), names[i]);
      ASSERT_EQ(s->pos, 0u) << names[i];
      *s = {hash(i), i + 1};
    }
  }
  struct pos_slot *slot(uint32_t hash, const std::string &name) {
    return pos_table_slot(&t, hash, [&](uint32_t pos) { return names[pos] == name; });
  }
  ~Keys() { pos_table_free(&t); }
};

TEST(PosTable, CollidingAndWrappingKeysAreEachFound) {
  struct Case {
    const char *what;
    uint32_t (*hash)(uint32_t);
  } cases[] = {
      {"one hash for all", [](uint32_t) { return 7u; }},
      {"the last slot for all, wrapping to the first", [](uint32_t) { return 0xffffffffu; }},
      {"two hashes, one slot", [](uint32_t i) { return i % 2 ? 5u : 5u + 64u; }},
      {"each its own", [](uint32_t i) { return pos_hash_text(std::to_string(i).c_str()); }},
  };
  for (const Case &c : cases) {
    Keys k;
    for (int i = 0; i < 20; i++)
      k.names.push_back("dev" + std::to_string(i));
    k.file(c.hash);
    for (uint32_t i = 0; i < k.names.size(); i++)
      EXPECT_EQ(k.slot(c.hash(i), k.names[i])->pos, i + 1) << c.what << ": " << k.names[i];
    EXPECT_EQ(k.slot(c.hash(0), "absent")->pos, 0u) << c.what;
  }
}

TEST(PosTable, HashesSpreadDenseIndexesAndShortNames) {
  // Dense indexes, and names that differ in their last bytes, share no
  // more slots of a table twice their number than random keys would (a
  // fifth of them, on average).
  auto shared = [](auto hash, int n) {
    std::vector<bool> taken(2 * static_cast<size_t>(n));
    int twice = 0;
    for (int i = 0; i < n; i++) {
      uint32_t at = hash(i) & (2 * static_cast<uint32_t>(n) - 1);
      twice += taken[at];
      taken[at] = true;
    }
    return twice;
  };
  for (int n : {32, 1024}) {
    EXPECT_LE(shared([](int i) { return pos_hash_int(i + 1); }, n), n / 3) << n;
    EXPECT_LE(shared([](int i) { return pos_hash_text(("veth" + std::to_string(i)).c_str()); }, n),
              n / 3)
        << n;
  }
}

}  // namespace
