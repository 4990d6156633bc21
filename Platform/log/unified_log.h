// The unified system log: entries under a subsystem and a category, at a level, from a format
// whose placeholders say for each argument whether it may be read by anyone (public) or is
// masked by a salted hash (private). Entries go to the systemd journal when its socket
// answers, else one escaped line each to standard error; a LogCapture takes them instead
// while it lives, so tests can read exactly what was logged.
//
//   const Logger pairing("com.velmora.korvane.transport", "pairing");
//   pairing.log(LogLevel::error, "The key could not be saved (OSStatus %{public}d).", {status});
//   pairing.log(LogLevel::defaultLevel, "Invitation from %{public}s: %s.", {name, secret});  // secret masked
//   wire.log(LogLevel::debug, "ignoring stream from %{public}s", {peerText(peer.displayName())});
//
// The rule for text another party chose (a peer's name, what it sent): on standard error every
// backslash of the format and of a plain text argument is doubled, so no text can pass for an
// escape there; an EscapedText argument, text already in support::text::escapedPeerText's form
// (peerText() makes one from raw text), is shown as it stands, since escapedPeerText already
// doubled its backslashes and begins its escapes with one: it is escaped once, never twice.
// Either way a control or bidirectional formatting character is shown as an escape. Give a
// peer's text as peerText(raw), or as EscapedText when it was escaped for a message shown
// elsewhere too; never escape it by hand into a plain argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::log {

enum class LogLevel { debug, info, defaultLevel, error, fault };

// "Debug", "Info", "Default", "Error", "Fault".
std::string_view describe(LogLevel level);

// A text in support::text::escapedPeerText's form: a peer's text that went through it, or a
// message built of such texts and the system's own words, which hold no backslash.
struct EscapedText {
  std::string text;
};

// `raw` through support::text::escapedPeerText, marked as such.
EscapedText peerText(std::string_view raw);

// One argument of an entry: a text, a text in escapedPeerText's form, or an integer.
class LogArgument {
 public:
  LogArgument(EscapedText text) : value_(std::move(text.text)), escaped_(true) {}
  LogArgument(std::string_view text) : value_(std::string(text)) {}
  LogArgument(const char* text) : value_(std::string(text)) {}
  LogArgument(const std::string& text) : value_(text) {}
  LogArgument(std::int64_t number) : value_(number) {}
  LogArgument(int number) : value_(std::int64_t{number}) {}
  LogArgument(long long number) : value_(static_cast<std::int64_t>(number)) {}

  const std::variant<std::string, std::int64_t>& value() const noexcept { return value_; }
  // Whether the text is in escapedPeerText's form (given as EscapedText).
  bool escaped() const noexcept { return escaped_; }

 private:
  std::variant<std::string, std::int64_t> value_;
  bool escaped_ = false;
};

// Where a message holds an EscapedText argument: bytes [begin, end).
struct MessageRange {
  std::size_t begin = 0;
  std::size_t end = 0;

  friend bool operator==(const MessageRange&, const MessageRange&) = default;
};

// Placeholders: %s, %d and %@ (an object, given as its description), optionally with a
// privacy class in braces: "%{public}s", "%{private}d", "%{public}@", "%{private, mask.hash}s".
// Without a class a text or an object is private and an integer public. "%%" is one "%". A %s given an integer prints
// it, and the reverse; a placeholder without an argument prints "<missing>"; unknown placeholders are printed as
// written; arguments left over are ignored.
std::string render(std::string_view format, std::span<const LogArgument> arguments);
// The same, also naming where the message holds EscapedText arguments that are shown (a masked
// one is its mask), in order.
std::string render(std::string_view format, std::span<const LogArgument> arguments,
                   std::vector<MessageRange>& escapedRanges);

// How a private value appears: "<mask.hash: '<base64 of 16 bytes>'>", the SHA-256 of a salt
// fixed for this boot and the value, so equal values match within one boot and cannot be
// looked up in a table made elsewhere.
std::string maskedHash(std::string_view value);

struct LogEntry {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::defaultLevel;
  std::string message;  // rendered, private arguments already masked
  // Where `message` holds text in escapedPeerText's form, in order.
  std::vector<MessageRange> escapedRanges = {};

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

class Logger {
 public:
  Logger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  const std::string& subsystem() const noexcept { return subsystem_; }
  const std::string& category() const noexcept { return category_; }

  // Never fails: an entry that cannot be written anywhere is dropped.
  void log(LogLevel level, std::string_view format, std::initializer_list<LogArgument> arguments = {}) const;

 private:
  std::string subsystem_;
  std::string category_;
};

// While one lives, every entry of the process goes to the newest capture and nowhere else.
// Captures nest; each is for one thread of test code but may be filled from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  std::vector<std::string> messages() const;
  void clear();

  // For the log itself.
  void add(LogEntry entry);

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

// The journal's socket (the systemd default unless set); nothing makes every entry go to
// standard error. Tests point it at a socket of their own.
void setJournalSocketPath(std::optional<std::string> path);

// The native journal datagram of one entry: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER,
// LOG_SUBSYSTEM and LOG_CATEGORY, in the binary field form when a value holds a newline.
std::string journalDatagram(const LogEntry& entry, std::string_view identifier);

// The standard-error line of one entry (without its newline): time, program, level,
// "[subsystem:category]" and the message, with what support::text::escapedPeerText escapes
// written as escapes (C0 and DEL, and ill-formed bytes, as "\xNN"; "\n", "\r", "\t"; the rest
// as "\u{XXXX}"), so that no argument can begin a line of its own or reorder what follows. A
// backslash is doubled, so no text can pass for an escape; only in the entry's escaped ranges,
// whose backslashes escapedPeerText already doubled or began its escapes with, is it written as
// it is.
std::string standardErrorLine(const LogEntry& entry, std::string_view identifier, std::string_view time);

}  // namespace platform::log
