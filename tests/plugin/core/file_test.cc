// The plugin's file opening called directly, with small limits: where each
// way of reading stops, and which files it marks failed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/file.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kiv-file.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string put(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  // What the reads since the last look left in their outcome; cleared.
  bool taken() {
    bool was = failed_;
    failed_ = false;
    return was;
  }
  std::string dir_;
  bool failed_ = false;  // the outcome the reads of a call share
};

std::string read_stdio(FILE *fp) {
  std::string out;
  int c;
  while ((c = fgetc(fp)) != EOF)
    out += static_cast<char>(c);
  return out;
}

TEST_F(FileTest, StreamsStopAtTheirLimit) {
  const size_t max = 100;
  struct Case {
    const char *what;
    size_t size;
    bool opens, failed;
  } cases[] = {
      {"empty", 0, true, false},
      {"below the limit", 99, true, false},
      {"exactly the limit", 100, true, false},
      {"one byte over", 101, false, true},
      {"far over", 100000, false, true},
  };
  for (const auto &c : cases) {
    std::string text(c.size, 'x');
    std::string path = put("f", text);
    for (bool counted : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (counted ? ", counted" : ", copied"));
      FILE *fp = counted ? file_fopen_counted(path.c_str(), max, &failed_)
                         : file_fopen_regular(path.c_str(), max, &failed_);
      EXPECT_EQ(fp != nullptr, c.opens);
      if (fp) {
        EXPECT_EQ(read_stdio(fp), text);
        fclose(fp);
      }
      EXPECT_EQ(taken(), c.failed);
    }
  }
}

// A file that grows after the open: the copy ends where the file did at
// the open; the counted stream reads the file itself, and its reader
// counts (the lease stream's tests hold it to the limit).
TEST_F(FileTest, FileGrowingWhileRead) {
  std::string path = put("grows", std::string(60, 'a'));
  FILE *copied = file_fopen_regular(path.c_str(), 100, &failed_);
  FILE *counted = file_fopen_counted(path.c_str(), 100, &failed_);
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(counted, nullptr);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1000, 'b');
  EXPECT_EQ(read_stdio(copied), std::string(60, 'a'));
  EXPECT_FALSE(taken());
  EXPECT_EQ(read_stdio(counted), std::string(60, 'a') + std::string(1000, 'b'));
  EXPECT_FALSE(taken());
  fclose(copied);
  fclose(counted);
}

// Proc files say they are empty; what they give counts.
TEST_F(FileTest, ProcFilesCountByWhatTheyGive) {
  FILE *fp = file_fopen_counted("/proc/self/status", 64 * 1024, &failed_);
  ASSERT_NE(fp, nullptr);
  EXPECT_NE(read_stdio(fp).find("Pid:"), std::string::npos);
  fclose(fp);
  EXPECT_FALSE(taken());
  for (bool counted : {false, true}) {
    fp = counted ? file_fopen_counted("/proc/self/pagemap", 1 << 20, &failed_)
                 : file_fopen_regular("/proc/self/pagemap", 1 << 20, &failed_);
    EXPECT_EQ(fp, nullptr) << counted;
    EXPECT_TRUE(taken()) << counted;
  }
  size_t len = 0;
  EXPECT_EQ(file_read_regular("/proc/self/pagemap", 1 << 20, &len, &failed_), nullptr);
  EXPECT_TRUE(taken());
}

TEST_F(FileTest, AttributesAreReadOnceWithinTheirLimit) {
  int dirfd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  char buf[16 + file_probe + 1];
  struct Case {
    size_t size;
    ssize_t read;
  } cases[] = {{0, 0}, {5, 5}, {16, 16}, {17, -1}, {1000, -1}};
  for (const auto &c : cases) {
    put("attr", std::string(c.size, 'z'));
    EXPECT_EQ(file_read_attr(dirfd, "attr", buf, 16, &failed_), c.read) << c.size;
    EXPECT_EQ(std::string(buf), c.read > 0 ? std::string(c.size, 'z') : "") << c.size;
    EXPECT_EQ(taken(), c.read < 0) << c.size;
  }
  // Missing or unreadable: -1, and no failed file.
  EXPECT_EQ(file_read_attr(dirfd, "missing", buf, 16, &failed_), -1);
  EXPECT_EQ(file_read_attr(dirfd, ".", buf, 16, &failed_), -1);
  EXPECT_FALSE(taken());
  close(dirfd);
}

TEST_F(FileTest, NoRegularFileIsMissingNotFailed) {
  for (const char *path : {"/dev/zero", "/tmp", "/nonexistent/file"}) {
    size_t len = 0;
    EXPECT_EQ(file_fopen_regular(path, 100, &failed_), nullptr) << path;
    EXPECT_EQ(file_fopen_counted(path, 100, &failed_), nullptr) << path;
    EXPECT_EQ(file_read_regular(path, 100, &len, &failed_), nullptr) << path;
    EXPECT_FALSE(taken()) << path;
  }
}

}  // namespace
