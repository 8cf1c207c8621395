// Files and shell commands for tests.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "harness.h"

// Gives tests direct access to the real file system and to /bin/sh, and tells them which checks an
// emulated run must leave out. The file and shell helpers keep no state between calls; when a step
// they check fails, they throw std::runtime_error naming the step and the system's error text. The
// emulator check takes its answer from KIV_EMULATOR and, for one gap, from the header of the rpcd
// binary.
extern char **environ;

namespace kiv::test {

namespace {

[[noreturn]] void fail_errno(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Folds a wait status into one number as a shell does: exit 3 gives 3, death by SIGKILL (9) gives
// 137, and anything else gives -1.
int exit_status(int wstatus) {
  if (WIFEXITED(wstatus))
    return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus))
    return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

void require_sandbox() {
  const char *v = std::getenv("KIV_SANDBOX");
  if (v && std::strcmp(v, "1") == 0)
    return;
  std::fprintf(stderr,
               "this test writes at real paths and makes devices: run it as "
               "scripts/sandbox -- PROGRAM\n");
  std::abort();
}

void write_file(const std::string &path, std::string_view text, mode_t mode) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec)
      throw std::runtime_error("mkdir -p " + p.parent_path().string() + ": " + ec.message());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    fail_errno("open " + path);
  size_t done = 0;
  // write() may take only part of the text, so each round resumes at done; empty text skips the
  // loop and leaves an empty file.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // close() may overwrite errno, so it is saved for the message fail_errno builds.
      int e = errno;
      ::close(fd);
      errno = e;
      fail_errno("write " + path);
    }
    done += static_cast<size_t>(n);
  }
  // O_CREAT honours the umask and leaves an existing file's mode alone.
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    fail_errno("chmod " + path);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0)
    fail_errno("close " + path);
}

void remove_path(const std::string &path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec)
    throw std::runtime_error("rm -rf " + path + ": " + ec.message());
}

int sh(const std::string &cmd) {
  const char *argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ);
  // posix_spawn returns the error number instead of setting errno, which fail_errno reads.
  if (rc != 0) {
    errno = rc;
    fail_errno("sh -c " + cmd);
  }
  int wstatus;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR)
      fail_errno("waitpid");
  }
  return exit_status(wstatus);
}

std::string shell_quote(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes: close, add an escaped one, reopen.
    // it's becomes 'it'\''s', and empty text becomes ''.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string sh_out(const std::string &cmd) {
  FILE *f = ::popen(cmd.c_str(), "re");
  if (!f)
    fail_errno("popen " + cmd);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  ::pclose(f);
  return out;
}

namespace {
// The start of the host daemon's file: in the router run its CPU is not
// the test program's.
std::string daemon_head() {
  char head[4096];
  FILE *f = std::fopen(paths::rpcd().c_str(), "rb");
  if (!f)
    return {};
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return std::string(head, n);
}

// Whether the daemons are big-endian: the byte order of the ELF header.
bool daemons_big_endian() {
  std::string head = daemon_head();
  // The literal is split because "\x7fE" would read E as another hex digit. A file that is
  // missing, too short or not ELF falls back to this program's own byte order.
  if (head.size() < 6 || head.compare(0, 4,
                                      "\x7f"
                                      "ELF") != 0)
    return std::endian::native == std::endian::big;
  return head[5] == 2;  // ELFDATA2MSB
}
}  // namespace

bool emulator_lacks(emulator_gap gap) {
  const char *emulator = std::getenv("KIV_EMULATOR");
  if (!emulator || std::strcmp(emulator, "qemu-user") != 0)
    return false;
  // Stays null when the gap does not apply, as for broadcast addresses with little-endian daemons;
  // the test then runs its check.
  const char *why = nullptr;
  switch (gap) {
    case emulator_gap::neighbour_dump:
      why = "qemu-user answers the route netlink neighbour dump with \"Operation not supported\"";
      break;
    case emulator_gap::child_subreaper:
      why =
          "qemu-user refuses prctl(PR_SET_CHILD_SUBREAPER): a process that leaves the group "
          "is not found";
      break;
    case emulator_gap::uname_machine:
      why =
          "qemu-user's uname(2) names the guest's machine, where a program of this machine "
          "sees this one";
      break;
    case emulator_gap::broadcast_big_endian:
      if (daemons_big_endian())
        why = "qemu-user byte-swaps interface broadcast addresses on big-endian guests";
      break;
  }
  if (!why)
    return false;
  // Null when no test is running, for example in SetUpTestSuite, hence the "?" names below.
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("qemu-user gap: %s.%s: %s\n", t ? t->test_suite_name() : "?", t ? t->name() : "?",
              why);
  std::fflush(stdout);
  return true;
}

}  // namespace kiv::test
