/*
 * Renders a format and its arguments into an entry and delivers that entry to one place.
 * Logger::log masks private arguments, notes which bytes of the message are already escaped, and
 * passes the entry to the one Sink of the process. The sink prefers the newest capture, then the
 * journal socket, then an escaped line on standard error. Its mutex is held for the whole delivery
 * and a capture's own mutex is taken inside it, so code holding a capture's mutex must not call
 * the sink.
 */
#include "Platform/log/unified_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "Platform/crypto/secure_random.h"
#include "Platform/crypto/sha256.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/unique_fd.h"
#include "Support/base64/base64.h"
#include "Support/text/escaped_peer_text.h"
#include "Support/time/date.h"

namespace platform::log {

namespace {

constexpr const char* systemJournalSocket = "/run/systemd/journal/socket";

enum class Privacy { publicValue, privateValue, byType };

// The salt of masked values: the boot's identifier, so masks agree between processes of one
// boot, or random bytes when it cannot be read.
const std::string& maskSalt() {
  // Chosen once, on first use, and kept for the life of the process. With the random fallback,
  // masks agree only within this process.
  static const std::string salt = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return "korvane-log-mask\n" + id;
    const support::Bytes random = crypto::randomBytes(32);
    return std::string(random.view());
  }();
  return salt;
}

// An integer becomes its decimal text before it is shown or masked, so a private 7 and a private
// "7" have the same mask.
std::string textOf(const LogArgument& argument) {
  if (const auto* text = std::get_if<std::string>(&argument.value())) return *text;
  return std::to_string(std::get<std::int64_t>(argument.value()));
}

std::string programName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  if (in && std::getline(in, name) && !name.empty()) return name;
  return "korvane";
}

// Syslog numbers, where a lower one is more severe. A value outside the enumerators counts as
// defaultLevel.
int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return 7;
    case LogLevel::info: return 6;
    case LogLevel::defaultLevel: return 5;
    case LogLevel::error: return 3;
    case LogLevel::fault: return 2;
  }
  return 5;
}

// Two lowercase digits, high half first: 0x1B gives "\x1b".
void appendByteEscape(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

// One piece of the message as standard error shows it: whatever escapedPeerText escapes is
// escaped here too, so a text that reached a message unescaped can neither begin a line nor
// reorder or recolour what follows; C0 and DEL (and an ill-formed byte) as "\xNN", line breaks
// and tabs as "\n", "\r", "\t", the others in escapedPeerText's "\u{XXXX}". A backslash is
// doubled unless the piece is already in escapedPeerText's form (`escaped`), where it already
// was, or begins one of its escapes.
void appendEscapedPiece(std::string& out, std::string_view message, bool escaped) {
  char buffer[16];
  for (std::size_t i = 0; i < message.size();) {
    char32_t scalar = 0;
    const std::size_t length = support::text::scalarAt(message, i, scalar);
    // A length of 0 marks bytes that do not decode. Only one byte is consumed, so decoding resumes
    // at the very next one and a broken sequence of three bytes can become three escapes.
    if (length == 0) {
      appendByteEscape(out, static_cast<unsigned char>(message[i]));
      ++i;
      continue;
    }
    if (scalar == '\\') {
      out.append(escaped ? "\\" : "\\\\");
    } else if (scalar == '\n') {
      // Line breaks and tabs are also below 0x20, so their branches must come before the general
      // control test or they would appear as "\x0a" and the like.
      out.append("\\n");
    } else if (scalar == '\r') {
      out.append("\\r");
    } else if (scalar == '\t') {
      out.append("\\t");
    } else if (scalar < 0x20 || scalar == 0x7F) {
      appendByteEscape(out, static_cast<unsigned char>(scalar));
    } else if (support::text::isEscapedInPeerText(scalar)) {
      std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(scalar));
      out.append(buffer);
    } else {
      out.append(message.substr(i, length));
    }
    i += length;
  }
}

void appendEscapedMessage(std::string& out, const LogEntry& entry) {
  const std::string_view message = entry.message;
  std::size_t at = 0;
  for (const MessageRange& range : entry.escapedRanges) {
    // Ranges out of order or past the end (an entry made by hand) are read as raw text.
    if (range.begin < at || range.end < range.begin || range.end > message.size()) continue;
    appendEscapedPiece(out, message.substr(at, range.begin - at), false);
    appendEscapedPiece(out, message.substr(range.begin, range.end - range.begin), true);
    at = range.end;
  }
  appendEscapedPiece(out, message.substr(at), false);
}

// The journal's native field: NAME=value, or, when the value holds a newline, NAME, a newline, an
// eight-byte length and the value. The length counts the value alone, not the newline that ends
// the field.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  if (value.find('\n') == std::string_view::npos) {
    out.push_back('=');
    out.append(value);
  } else {
    out.push_back('\n');
    std::uint64_t length = value.size();
    // Least significant byte first, whatever the host's byte order: a length of 9 is written as 09
    // and seven zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    out.append(value);
  }
  out.push_back('\n');
}

// Where entries go: captures first, else the journal, else standard error.
class Sink {
 public:
  static Sink& shared() {
    static Sink* sink = new Sink();  // never destroyed: logging may run during exit
    return *sink;
  }

  void push(LogCapture* capture) {
    std::lock_guard lock(mutex_);
    captures_.push_back(capture);
  }
  // Removes the capture wherever it stands, so captures may end out of order. Taking the mutex
  // also waits for a delivery in progress, after which the sink no longer holds the pointer.
  void pop(LogCapture* capture) {
    std::lock_guard lock(mutex_);
    std::erase(captures_, capture);
  }
  void setJournalPath(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    journalPath_ = std::move(path);
    // Dropping the connection and clearing the flag together make the next entry that no capture
    // takes connect to the new path; nothing is connected here.
    journal_.reset();
    journalTried_ = false;
  }

  void write(LogEntry entry) {
    std::lock_guard lock(mutex_);
    if (!captures_.empty()) {
      captures_.back()->add(std::move(entry));
      return;
    }
    // A failed send only diverts this entry: the connection is kept, and the next entry tries it
    // again.
    if (sendToJournal(entry)) return;
    std::string line = standardErrorLine(entry, identifier_, support::formatISO8601Milliseconds(support::Date::now()));
    line.push_back('\n');
    (void)fs::writeAll(STDERR_FILENO, line);
  }

 private:
  Sink() : identifier_(programName()) {}

  // Caller holds mutex_.
  bool sendToJournal(const LogEntry& entry) {
    // One connection attempt per path. If it fails, later entries go straight to standard error
    // until setJournalPath clears the flag.
    if (!journalTried_) {
      journalTried_ = true;
      if (journalPath_ && !journalPath_->empty()) journal_ = connectJournal(*journalPath_);
    }
    if (!journal_.valid()) return false;
    const std::string datagram = journalDatagram(entry, identifier_);
    for (;;) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
      // the process.
      const ssize_t n = ::send(journal_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n) == datagram.size();
      // Only an interrupted send is repeated; other errors, such as a datagram too large for the
      // socket, send the entry to standard error.
      if (errno != EINTR) return false;
    }
  }

  static fs::UniqueFd connectJournal(const std::string& path) {
    sockaddr_un address{};
    // The path must be shorter than the field, so that the zeroed address still ends it with a
    // null byte after the copy.
    if (path.size() >= sizeof address.sun_path) return {};
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
  }

  // Guards the members below except identifier_, which is fixed at construction.
  std::mutex mutex_;
  std::vector<LogCapture*> captures_;
  std::optional<std::string> journalPath_ = std::string(systemJournalSocket);
  fs::UniqueFd journal_;
  bool journalTried_ = false;
  const std::string identifier_;
};

}  // namespace

std::string_view describe(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "Debug";
    case LogLevel::info: return "Info";
    case LogLevel::defaultLevel: return "Default";
    case LogLevel::error: return "Error";
    case LogLevel::fault: return "Fault";
  }
  return "Default";
}

// Hashes the salt, then the value, and keeps the first 16 of the digest's 32 bytes.
std::string maskedHash(std::string_view value) {
  crypto::Sha256 hasher;
  hasher.update(crypto::bytesOf(maskSalt()));
  hasher.update(crypto::bytesOf(value));
  const crypto::Sha256Digest digest = hasher.finish();
  return "<mask.hash: '" + support::base64Encode(std::span<const std::uint8_t>(digest.data(), 16)) + "'>";
}

EscapedText peerText(std::string_view raw) { return EscapedText{support::text::escapedPeerText(raw)}; }

std::string render(std::string_view format, std::span<const LogArgument> arguments) {
  std::vector<MessageRange> escapedRanges;
  return render(format, arguments, escapedRanges);
}

// Scans the format once, with `i` as the place in it and `next` as the first unused argument.
// Ranges are appended to `escapedRanges` without clearing it, so the caller passes an empty
// vector.
std::string render(std::string_view format, std::span<const LogArgument> arguments,
                   std::vector<MessageRange>& escapedRanges) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    Privacy privacy = Privacy::byType;
    if (j < format.size() && format[j] == '{') {
      const std::size_t close = format.find('}', j);
      if (close == std::string_view::npos) {
        // With no closing brace the rest of the format is copied as written and the scan ends.
        out.append(format.substr(i));
        break;
      }
      const std::string_view options = format.substr(j + 1, close - j - 1);
      // Only the text before the first comma decides, so "private, mask.hash" reads as "private".
      const std::string_view first = options.substr(0, options.find(','));
      if (first == "public") {
        privacy = Privacy::publicValue;
      } else if (first == "private") {
        privacy = Privacy::privateValue;
      } else {
        // An unknown class is copied up to its brace and uses up no argument; the letter after it
        // is copied as ordinary text on the next turn.
        out.append(format.substr(i, close + 1 - i));
        i = close + 1;
        continue;
      }
      j = close + 1;
    }
    // Covers an unknown letter and a format that ends early. For "%x" this copies "%" and resumes
    // at "x", again without using an argument.
    if (j >= format.size() || (format[j] != 's' && format[j] != 'd' && format[j] != '@')) {
      out.append(format.substr(i, j - i));
      i = j;
      continue;
    }
    // An object (%@) is written as its description and, like a text, is private by default.
    const bool textPlaceholder = format[j] != 'd';
    i = j + 1;
    if (next >= arguments.size()) {
      out.append("<missing>");
      continue;
    }
    const LogArgument& argument = arguments[next++];
    bool shown = privacy == Privacy::publicValue;
    // Without a class, a value is shown only when the placeholder is %d and the argument really is
    // an integer. A text passed to %d by mistake is therefore masked, and so is an integer passed
    // to %s.
    if (privacy == Privacy::byType) shown = !textPlaceholder && std::holds_alternative<std::int64_t>(argument.value());
    const std::string text = textOf(argument);
    if (!shown) {
      out.append(maskedHash(text));
      continue;
    }
    // Taken before the append, while out.size() is still where the text will begin: four bytes
    // after "from " give [5, 9). Masked arguments never get here, so a mask has no range.
    if (argument.escaped()) escapedRanges.push_back({out.size(), out.size() + text.size()});
    out.append(text);
  }
  return out;
}

void Logger::log(LogLevel level, std::string_view format, std::initializer_list<LogArgument> arguments) const {
  LogEntry entry{subsystem_, category_, level, {}, {}};
  entry.message =
      render(format, std::span<const LogArgument>(arguments.begin(), arguments.size()), entry.escapedRanges);
  Sink::shared().write(std::move(entry));
}

LogCapture::LogCapture() { Sink::shared().push(this); }
// Unregisters before the members are destroyed, so no other thread can add to a dying capture.
LogCapture::~LogCapture() { Sink::shared().pop(this); }

// Returns a copy made under the lock, so other threads may go on logging while the caller reads
// it.
std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> messages;
  for (const LogEntry& entry : entries_) messages.push_back(entry.message);
  return messages;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// Runs with the sink's mutex already held, so it must not log or call back into the sink.
void LogCapture::add(LogEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void setJournalSocketPath(std::optional<std::string> path) { Sink::shared().setJournalPath(std::move(path)); }

// The message goes in unescaped, since the length-prefixed form can carry its line breaks.
std::string journalDatagram(const LogEntry& entry, std::string_view identifier) {
  std::string out;
  appendField(out, "MESSAGE", entry.message);
  appendField(out, "PRIORITY", std::to_string(priorityOf(entry.level)));
  appendField(out, "SYSLOG_IDENTIFIER", identifier);
  appendField(out, "LOG_SUBSYSTEM", entry.subsystem);
  appendField(out, "LOG_CATEGORY", entry.category);
  return out;
}

// The time is a parameter, so the same entry gives a predictable line within one process.
std::string standardErrorLine(const LogEntry& entry, std::string_view identifier, std::string_view time) {
  std::string line;
  line.append(time);
  line.push_back(' ');
  line.append(identifier);
  // Appended piece by piece: g++ 12 at -O3 misreads `"[" + std::string` as an overlapping copy.
  line.push_back('[');
  line.append(std::to_string(::getpid()));
  line.append("] <");
  line.append(describe(entry.level));
  line.append("> [");
  line.append(entry.subsystem);
  line.push_back(':');
  line.append(entry.category);
  line.append("] ");
  appendEscapedMessage(line, entry);
  return line;
}

}  // namespace platform::log
