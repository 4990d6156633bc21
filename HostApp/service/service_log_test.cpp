#include "HostApp/service/service_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/fs/test_scratch_dir.h"

namespace korvane {
namespace {

namespace stdfs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ASSERT_EQ needs a void function, and its failure returns from this helper only, not from the
// calling test.
void write(const platform::fs::UniqueFd& fd, std::string_view text) {
  ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(ServiceLog, WithoutAJournalTheServiceAppendsToAPrivateFileThatIsRotatedAtItsLimit) {
  const platform::fs::testing::ScratchDir scratch;
  const std::string file = scratch / "state/korvane/ostrel.log";
  const std::string noJournal = scratch / "no-journal.socket";
  {
    // "first run\n" is exactly 10 bytes, so the file sits at the limit of 10 once this scope ends.
    // Nothing is rotated by writing; the move happens in the next openServiceLog.
    const platform::fs::UniqueFd log = openServiceLog(noJournal, file, 10);
    ASSERT_TRUE(log.valid());
    write(log, "first run\n");
  }
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((scratch / "state/korvane").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // The file reached the limit: the next service starts a new one, the old one kept beside it.
  {
    const platform::fs::UniqueFd log = openServiceLog(noJournal, file, 10);
    write(log, "second\n");
  }
  EXPECT_EQ(contents(file + ".1"), "first run\n");
  EXPECT_EQ(contents(file), "second\n");
  // Below the limit it is appended to.
  {
    // "second\n" is 7 bytes, under the limit of 10, so this open keeps the file and the earlier
    // ".1" stays as it was.
    const platform::fs::UniqueFd log = openServiceLog(noJournal, file, 10);
    write(log, "third\n");
  }
  EXPECT_EQ(contents(file), "second\nthird\n");
  EXPECT_EQ(contents(file + ".1"), "first run\n");
  EXPECT_FALSE(openServiceLog(noJournal, std::nullopt).valid());
}

TEST(ServiceLog, TheJournalIsPreferredAndToldWhoWrites) {
  const platform::fs::testing::ScratchDir scratch;
  const std::string path = scratch / "stdout";
  platform::fs::UniqueFd journal(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(journal.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The backlog lets connect succeed before anyone accepts, so one thread can open the log, write
  // and close it first, and accept the queued connection afterwards.
  ASSERT_EQ(::listen(journal.get(), 1), 0);

  const std::string file = scratch / "state/ostrel.log";
  {
    const platform::fs::UniqueFd log = openServiceLog(path, file);
    ASSERT_TRUE(log.valid());
    write(log, "hello\n");
  }
  EXPECT_FALSE(stdfs::exists(file));
  const platform::fs::UniqueFd stream(::accept4(journal.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(stream.valid());
  std::string received;
  char buffer[256];
  // The loop ends at end of file, which comes because the log descriptor was closed with its
  // scope; were it still open, read would block.
  for (ssize_t n; (n = ::read(stream.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  EXPECT_EQ(received, "ostrel\n\n6\n0\n0\n0\n0\nhello\n");
}

TEST(ServiceLog, TheFileLiesUnderTheStateDirectory) {
  const char* savedState = std::getenv("XDG_STATE_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards savedState
  // only tells whether the variable was set at all.
  const std::string restore = savedState != nullptr ? savedState : "";
  ::setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(serviceLogFile(), "/somewhere/state/korvane/ostrel.log");
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(serviceLogFile(), std::string(home) + "/.local/state/korvane/ostrel.log");
  }
  if (savedState != nullptr) {
    ::setenv("XDG_STATE_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace korvane
