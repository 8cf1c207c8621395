// Binding libiwinfo: absent at first, installed later; or incomplete.
// LD_LIBRARY_PATH names KIV_WIRELESS_LIB_DIR, which the test fills itself.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "iwinfo_fixture.h"
#include "typed.h"
#include "wireless/wireless.h"

using namespace wireless_test;
namespace fs = std::filesystem;

namespace {

// Each test starts with no library in the directory. wireless_lib belongs to the whole process and
// is not reset here, so what one test binds is still there for a later one in the same process.
class Bind : public ::testing::Test {
 protected:
  Bind()
      : iw_(KIV_WIRELESS_TEST_DIR "/bind"),
        lib_(std::string(KIV_WIRELESS_LIB_DIR) + "/libiwinfo.so") {
    setenv("IWINFO_FIXTURE", iw_.fixture_path().c_str(), 1);
    setenv("IWINFO_CLOSE_COUNT", iw_.close_path().c_str(), 1);
    iw_.set({{"wlan0", {{"channel", "6"}}}});
    fs::create_directories(KIV_WIRELESS_LIB_DIR);
    // A copy left by an earlier run would make the library present from the start, and copy_file
    // fails when its target exists.
    fs::remove(lib_);
    blob_buf_init(&buf_, 0);
  }
  ~Bind() override {
    blob_buf_free(&buf_);
    fs::remove(lib_);
  }

  IwinfoFixture iw_;
  std::string lib_;
  struct blob_buf buf_ = {};
};

#ifdef KIV_IWINFO_LIB
TEST_F(Bind, AbsentAtFirstInstalledLater) {
  // Failed attempts must not be remembered, or the library copied in below would never be picked
  // up.
  EXPECT_FALSE(wireless_add_details(&buf_, "wlan0", false));
  EXPECT_FALSE(wireless_add_details(&buf_, "wlan0", true));
  EXPECT_EQ(typed_json(buf_.head), "{}");
  EXPECT_EQ(wireless_lib.backend, nullptr);

  fs::copy_file(KIV_IWINFO_LIB, lib_);
  EXPECT_TRUE(wireless_add_details(&buf_, "wlan0", true));
  EXPECT_EQ(typed_json(buf_.head), R"({"iwinfo":{"channel":i32:6}})");
  EXPECT_EQ(iw_.closes(), 1);

  // Bound for good: the file may go, the loaded library stays.
  fs::remove(lib_);
  // Empties the buffer, so the answer compared next comes from the second call alone.
  blob_buf_init(&buf_, 0);
  EXPECT_TRUE(wireless_add_details(&buf_, "wlan0", true));
  EXPECT_EQ(typed_json(buf_.head), R"({"iwinfo":{"channel":i32:6}})");
}
#endif

#ifdef KIV_IWINFO_PARTIAL_LIB
TEST_F(Bind, LibraryWithoutOpmodeNamesIsNotUsed) {
  fs::copy_file(KIV_IWINFO_PARTIAL_LIB, lib_);
  // The second round starts with backend already set by the first, so a non-null backend alone
  // must not pass for a complete binding.
  for (int i = 0; i < 2; i++) {
    EXPECT_FALSE(wireless_add_details(&buf_, "wlan0", false));
    EXPECT_EQ(typed_json(buf_.head), "{}");
    EXPECT_NE(wireless_lib.backend, nullptr);
    EXPECT_EQ(wireless_lib.opmode_names, nullptr);
  }
  // Its backend is never asked and its close never called.
  EXPECT_FALSE(fs::exists(iw_.close_path()));
  EXPECT_EQ(getenv("IWINFO_PARTIAL_CALLED"), nullptr);
}
#endif

}  // namespace
