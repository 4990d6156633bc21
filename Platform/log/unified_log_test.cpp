#include "Platform/log/unified_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/fs/unique_fd.h"

namespace platform::log {
namespace {

TEST(UnifiedLogRender, PlaceholdersTakeTheirPrivacyClass) {
  const std::string hidden = maskedHash("secret");
  struct Row {
    const char* format;
    std::vector<LogArgument> arguments;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"Invitation from %{public}s: %{public}s.", {"Ada", "no proof"}, "Invitation from Ada: no proof."},
      {"OSStatus %{public}d.", {-25308}, "OSStatus -25308."},
      {"text %s", {"secret"}, "text " + hidden},
      {"masked %{private, mask.hash}s", {"secret"}, "masked " + hidden},
      {"number %d", {7}, "number 7"},
      {"failed from %{public}s: %{public}@", {"Ada", "bad data"}, "failed from Ada: bad data"},
      {"object %@", {"secret"}, "object " + hidden},
      {"private number %{private}d", {7}, "private number " + maskedHash("7")},
      {"100%% sure %{public}s", {"yes"}, "100% sure yes"},
      {"none %{public}s", {}, "none <missing>"},
      {"left over %{public}s", {"a", "b"}, "left over a"},
      {"unknown %{weird}s and %x", {"a"}, "unknown %{weird}s and %x"},
      {"trailing %", {}, "trailing %"},
      {"open %{public", {"a"}, "open %{public"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(render(row.format, row.arguments), row.expected);
  }
}

TEST(UnifiedLogRender, MaskIsStableAndHidesTheValue) {
  const std::string mask = maskedHash("peer-0123");
  EXPECT_EQ(mask, maskedHash("peer-0123"));
  EXPECT_NE(mask, maskedHash("peer-0124"));
  EXPECT_EQ(mask.find("peer-0123"), std::string::npos);
  EXPECT_EQ(mask.rfind("<mask.hash: '", 0), 0u);
}

TEST(UnifiedLogCapture, TakesEveryEntryFromAnyThreadWhileItLives) {
  const Logger logger("com.velmora.korvane.transport", "pairing");
  LogCapture outer;
  {
    LogCapture inner;
    std::thread([&] { logger.log(LogLevel::error, "saved (OSStatus %{public}d).", {-25293}); }).join();
    ASSERT_EQ(inner.entries().size(), 1u);
    EXPECT_EQ(inner.entries()[0],
              (LogEntry{"com.velmora.korvane.transport", "pairing", LogLevel::error, "saved (OSStatus -25293)."}));
  }
  logger.log(LogLevel::defaultLevel, "after");
  EXPECT_EQ(outer.messages(), std::vector<std::string>{"after"});
  outer.clear();
  EXPECT_TRUE(outer.entries().empty());
}

TEST(UnifiedLogOutput, StandardErrorLineEscapesControlCharacters) {
  const LogEntry entry{"sub", "cat", LogLevel::fault, "a\nb\\c\x01"};
  const std::string line = standardErrorLine(entry, "prog", "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(line,
            "2026-01-02T03:04:05.000Z prog[" + std::to_string(::getpid()) + "] <Fault> [sub:cat] a\\nb\\\\c\\x01");
}

TEST(UnifiedLogOutput, JournalDatagramUsesTheBinaryFormForMultilineValues) {
  const std::string datagram = journalDatagram({"sub", "cat", LogLevel::error, "two\nlines"}, "prog");
  std::string expected = "MESSAGE\n";
  expected += std::string("\x09\0\0\0\0\0\0\0", 8);
  expected += "two\nlines\nPRIORITY=3\nSYSLOG_IDENTIFIER=prog\nLOG_SUBSYSTEM=sub\nLOG_CATEGORY=cat\n";
  EXPECT_EQ(datagram, expected);
}

TEST(UnifiedLogOutput, EntriesReachTheJournalSocketWhenItAnswers) {
  fs::testing::ScratchDir scratch;
  const std::string path = scratch / "journal.socket";
  fs::UniqueFd journal(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(journal.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(journal.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  setJournalSocketPath(path);
  Logger("sub", "cat").log(LogLevel::info, "hello %{public}s", {"journal"});
  setJournalSocketPath(std::nullopt);

  char buffer[1024];
  const ssize_t n = ::recv(journal.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const std::string datagram(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(datagram.rfind("MESSAGE=hello journal\nPRIORITY=6\n", 0), 0u);
  EXPECT_NE(datagram.find("LOG_SUBSYSTEM=sub\nLOG_CATEGORY=cat\n"), std::string::npos);
}

}  // namespace
}  // namespace platform::log
