/*
 * Tests the log in stages: rendering and masking, captures, the escaped standard-error line, and
 * the journal datagram both as bytes and over a real socket. Line tests build the text with
 * standardErrorLine instead of redirecting a descriptor, and the helper that starts from a Logger
 * takes the entry through a capture so its escaped ranges are kept. Masks depend on a salt chosen
 * at run time, so expected masks are computed with maskedHash and never written out.
 */
#include "Platform/log/unified_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/fs/unique_fd.h"
#include "Support/text/escaped_peer_text.h"

namespace platform::log {
namespace {

TEST(UnifiedLogRender, PlaceholdersTakeTheirPrivacyClass) {
  const std::string hidden = maskedHash("secret");
  struct Row {
    const char* format;
    std::vector<LogArgument> arguments;
    std::string expected;
  };
  // The rows pair each placeholder with its default and its explicit class, then cover the edges:
  // a missing argument, one left over, and malformed placeholders, which appear as written without
  // using an argument.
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
  // rfind from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(mask.rfind("<mask.hash: '", 0), 0u);
}

TEST(UnifiedLogCapture, TakesEveryEntryFromAnyThreadWhileItLives) {
  const Logger logger("com.velmora.korvane.transport", "pairing");
  LogCapture outer;
  {
    LogCapture inner;
    // Logs from another thread to show that a capture serves the whole process. The join comes
    // first, so the entry is there when it is read.
    std::thread([&] { logger.log(LogLevel::error, "saved (OSStatus %{public}d).", {-25293}); }).join();
    ASSERT_EQ(inner.entries().size(), 1u);
    EXPECT_EQ(inner.entries()[0],
              (LogEntry{"com.velmora.korvane.transport", "pairing", LogLevel::error, "saved (OSStatus -25293)."}));
  }
  logger.log(LogLevel::defaultLevel, "after");
  // Only "after" is here: the earlier entry went to the inner capture and was not passed on when
  // that one ended.
  EXPECT_EQ(outer.messages(), std::vector<std::string>{"after"});
  outer.clear();
  EXPECT_TRUE(outer.entries().empty());
}

// The message part of the standard-error line of `entry`.
std::string shownOnStandardError(const LogEntry& entry) {
  const std::string prefix = "2026-01-02T03:04:05.000Z prog[" + std::to_string(::getpid()) + "] <Fault> [sub:cat] ";
  const std::string line = standardErrorLine(entry, "prog", "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(line.substr(0, prefix.size()), prefix);
  // EXPECT_EQ does not stop the helper, so a line shorter than the prefix still gets here; the
  // minimum keeps substr from throwing and returns an empty text.
  return line.substr(std::min(prefix.size(), line.size()));
}

// The entry has no escaped ranges, so the whole message is treated as raw text.
std::string shownOnStandardError(const std::string& message) {
  return shownOnStandardError(LogEntry{"sub", "cat", LogLevel::fault, message});
}

// The standard-error form of what `logger` logs from `format` and `arguments`.
std::string loggedOnStandardError(std::string_view format, std::initializer_list<LogArgument> arguments) {
  // Keeps the entry from the journal and standard error, and hands it back with the ranges render
  // noted.
  LogCapture capture;
  Logger("sub", "cat").log(LogLevel::fault, format, arguments);
  const std::vector<LogEntry> entries = capture.entries();
  EXPECT_EQ(entries.size(), 1u);
  return entries.empty() ? std::string() : shownOnStandardError(entries.front());
}

TEST(UnifiedLogOutput, StandardErrorLineEscapesControlCharacters) {
  struct Row {
    std::string message;
    std::string shown;
  };
  // The row with a null byte gives its length, 10, because the literal would otherwise end at that
  // byte. In the ill-formed row each byte gets its own escape, including the three of an encoded
  // surrogate and the two of a cut-off sequence. The last kept character is a zero-width space,
  // which is not among the escaped formatting characters.
  const Row rows[] = {
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"a\nb\x01", "a\\nb\\x01"},
      {std::string("nul\0\x1B[31m\x1F", 10), "nul\\x00\\x1b[31m\\x1f"},
      {"del\x7F", "del\\x7f"},
      // A peer's name that holds a right-to-left override, a line separator and NEL.
      {"Ada\xE2\x80\xAEgnp.exe\xE2\x80\xA8next\xC2\x85line", "Ada\\u{202E}gnp.exe\\u{2028}next\\u{0085}line"},
      {"ps\xE2\x80\xA9 csi\xC2\x9B", "ps\\u{2029} csi\\u{009B}"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9",
       "\\u{200E}\\u{200F}\\u{061C}\\u{202A}\\u{2066}\\u{2069}"},
      {"bad\xFF\xC0\xAF\xED\xA0\x80\xE2\x80", "bad\\xff\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x80"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x8B", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x8B"},  // kept
      // A backslash in raw text is doubled, so what follows it cannot pass for an escape.
      {"b\\c", "b\\\\c"},
      {"forged \\n\\u{202E}\\x41", "forged \\\\n\\\\u{202E}\\\\x41"},
  };
  for (const Row& row : rows) EXPECT_EQ(shownOnStandardError(row.message), row.shown) << row.message;
}

// A peer's text logged in escapedPeerText's form keeps that form on standard error, while the
// same bytes given raw, and the format's own words, are escaped: a raw "\n" (two characters)
// and an escaped line break never read alike.
TEST(UnifiedLogOutput, EscapedPeerTextIsShownOnceAndRawTextInFull) {
  const std::string hostile = "a\\b\xE2\x80\xAE\n\x1B[2J";
  const std::string escaped = "a\\\\b\\u{202E}\\n\\u{001B}[2J";
  ASSERT_EQ(support::text::escapedPeerText(hostile), escaped);
  struct Row {
    const char* name;
    std::string format;
    std::vector<LogArgument> arguments;
    std::string shown;
  };
  // The same bytes appear both marked and unmarked: marked they stay as they are, unmarked their
  // backslashes double again. The masked row expects the hash of the escaped text, because
  // peerText escapes before render masks. In the last row an escaped backslash meets the letter n,
  // giving two backslashes and n, which does not read as a line break.
  const std::vector<Row> rows = {
      {"peer text", "from %{public}s", {peerText(hostile)}, "from " + escaped},
      {"escaped before", "from %{public}s", {EscapedText{escaped}}, "from " + escaped},
      {"raw", "from %{public}s", {hostile}, "from a\\\\b\\u{202E}\\n\\x1b[2J"},
      {"raw that looks escaped", "from %{public}s", {escaped}, "from a\\\\\\\\b\\\\u{202E}\\\\n\\\\u{001B}[2J"},
      {"escaped between raw",
       "%{public}s|%{public}s|%{public}s",
       {"x\\y", peerText("p\\q"), "z\\"},
       "x\\\\y|p\\\\q|z\\\\"},
      {"format's own backslash", "C:\\dir %{public}s", {peerText("\\")}, "C:\\\\dir \\\\"},
      {"masked peer text", "from %s", {peerText(hostile)}, "from " + maskedHash(escaped)},
      {"two escaped", "%{public}s%{public}s", {peerText("\\"), peerText("n")}, "\\\\n"},
  };
  for (const Row& row : rows) {
    // The ranges start empty, as render only appends to them.
    LogEntry entry{"sub", "cat", LogLevel::fault, {}, {}};
    entry.message = render(row.format, row.arguments, entry.escapedRanges);
    EXPECT_EQ(shownOnStandardError(entry), row.shown) << row.name;
  }
}

// Text in escapedPeerText's form is shown unchanged, whatever it was made from: nothing in it is
// escaped twice.
TEST(UnifiedLogOutput, StandardErrorLineEscapesNothingTwice) {
  std::string every;
  // All 128 ASCII characters, the null byte included, so each control character and the backslash
  // is covered.
  for (int c = 0; c < 0x80; ++c) every.push_back(static_cast<char>(c));
  const std::vector<std::string> messages = {
      every,
      "\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAE\xE2\x81\xA7\xD8\x9C",
      "back\\slash \\n \\u{202E} \\x41",
      "bad\xFF\xC0",
  };
  for (const std::string& message : messages) {
    // This local hides the function of the same name, which is why the last check calls it by its
    // qualified name.
    const std::string peerText = support::text::escapedPeerText(message);
    EXPECT_EQ(loggedOnStandardError("%{public}s", {EscapedText{peerText}}), peerText) << message;
    // Starts from the raw message, so both ways of making an EscapedText must give the same line.
    EXPECT_EQ(loggedOnStandardError("%{public}s", {platform::log::peerText(message)}), peerText) << message;
  }
}

TEST(UnifiedLogOutput, JournalDatagramUsesTheBinaryFormForMultilineValues) {
  const std::string datagram = journalDatagram({"sub", "cat", LogLevel::error, "two\nlines"}, "prog");
  std::string expected = "MESSAGE\n";
  // "two\nlines" is nine bytes, hence the leading 09. The explicit size of 8 keeps the zero bytes,
  // at which the literal would otherwise end. Fields without a newline keep the plain form.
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
  // Must be bound before the first entry is logged, because the sink tries to connect only once
  // per path.
  ASSERT_EQ(::bind(journal.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  setJournalSocketPath(path);
  Logger("sub", "cat").log(LogLevel::info, "hello %{public}s", {"journal"});
  // Leaves later entries of this process on standard error; it does not bring back the system
  // journal's path.
  setJournalSocketPath(std::nullopt);

  char buffer[1024];
  // The send finished before log returned, so the datagram is already queued. MSG_DONTWAIT makes a
  // missing one fail the test instead of blocking it.
  const ssize_t n = ::recv(journal.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const std::string datagram(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(datagram.rfind("MESSAGE=hello journal\nPRIORITY=6\n", 0), 0u);
  // Checked apart from the start because the identifier field between them holds the test
  // program's own name.
  EXPECT_NE(datagram.find("LOG_SUBSYSTEM=sub\nLOG_CATEGORY=cat\n"), std::string::npos);
}

}  // namespace
}  // namespace platform::log
