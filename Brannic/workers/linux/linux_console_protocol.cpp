/*
 * Builds the protocol's lines by appending fields to a string, and finds replies by searching the
 * console text for fixed byte patterns. No state is kept between calls: each scan starts at the
 * beginning of the text it is given, so a caller can pass the growing console again and again. A
 * result line is first located by its prefix, then split and decoded, and it is accepted only when
 * its exit status and both base64 fields parse.
 */
#include "Brannic/workers/linux/linux_console_protocol.h"

#include <limits>
#include <vector>

// The console is scanned as raw bytes. Every pattern here is ASCII, and replacing ill-formed
// UTF-8 by U+FFFD never consumes an ASCII byte, so a match in the raw bytes is exactly a match
// in the console decoded with replacement, without decoding up to a megabyte per chunk.

namespace brannic {
namespace {

// Keeps empty fields: "a  b" gives "a", "" and "b", and an empty line gives one empty field. A
// result with no output depends on this. The views point into the caller's line.
std::vector<std::string_view> splitAtSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

// Fields 0 and 1 are the marker and the token, which the caller has already matched as a prefix,
// so they are not compared again.
LinuxConsoleProtocol::ResultLineScan parseResultLine(std::string_view line) {
  using Scan = LinuxConsoleProtocol::ResultLineScan;
  const std::vector<std::string_view> fields = splitAtSpaces(line);
  if (fields.size() != 5) return Scan{Scan::Outcome::malformed, {}};
  const std::optional<std::int32_t> exitCode = LinuxConsoleProtocol::parseExitStatus(fields[2]);
  std::optional<support::Bytes> out = support::base64Decode(fields[3]);
  std::optional<support::Bytes> err = support::base64Decode(fields[4]);
  if (!exitCode || !out || !err) return Scan{Scan::Outcome::malformed, {}};
  return Scan{Scan::Outcome::accepted, {*exitCode, std::move(*out), std::move(*err)}};
}

}  // namespace

std::string LinuxConsoleProtocol::encodeRequestLine(std::string_view token,
                                                    LinuxVirtualMachineRequest::Language language,
                                                    std::string_view sourceSHA256,
                                                    std::span<const std::uint8_t> source) {
  std::string line;
  // The last term is the padded base64 length: 8 source bytes give (8 + 2) / 3 * 4 = 12
  // characters. The 16 leaves room for three spaces, the LF and the language name.
  line.reserve(token.size() + sourceSHA256.size() + 16 + (source.size() + 2) / 3 * 4);
  line.append(token).append(" ").append(rawValue(language)).append(" ").append(sourceSHA256).append(" ");
  support::base64EncodeAppend(source, line);
  line.push_back('\n');
  return line;
}

bool LinuxConsoleProtocol::containsReadyMarker(std::string_view console) noexcept {
  return console.find(readyMarker) != std::string_view::npos;
}

bool LinuxConsoleProtocol::containsRejection(std::string_view console, std::string_view token) noexcept {
  const std::string_view head = "\nKIVO_INPUT_REJECTED_V2 ";
  // Goes on after a mismatch, so a rejection for another token does not hide a later one for ours.
  for (std::size_t at = console.find(head); at != std::string_view::npos; at = console.find(head, at + 1)) {
    const std::string_view rest = console.substr(at + head.size());
    // The size must be strictly greater so that the byte after the token exists. Requiring LF
    // there refuses a longer token that starts with ours, and a CR LF ending.
    if (rest.size() > token.size() && rest.substr(0, token.size()) == token && rest[token.size()] == '\n') {
      return true;
    }
  }
  return false;
}

LinuxConsoleProtocol::ResultLineScan LinuxConsoleProtocol::scanResultLine(std::string_view console,
                                                                          std::string_view token) {
  // The trailing space keeps a longer token that begins with ours from matching.
  std::string prefix;
  prefix.append(resultMarker).append(" ").append(token).append(" ");
  std::size_t lineStart = 0;
  for (std::size_t at = console.find('\n'); at != std::string_view::npos; at = console.find('\n', at + 1)) {
    // lineStart stays where it was, so the text before the CR LF is joined to what follows:
    // "a\r\nb\n" is one line.
    if (at > 0 && console[at - 1] == '\r') continue;  // CR LF does not end a line
    const std::string_view line = console.substr(lineStart, at - lineStart);
    lineStart = at + 1;
    // The first matching line decides even if it is malformed; a later valid one is not
    // considered.
    if (line.starts_with(prefix)) return parseResultLine(line);
  }
  return ResultLineScan{};
}

std::optional<std::int32_t> LinuxConsoleProtocol::parseExitStatus(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  // One more than the largest int32, because -2147483648 has that magnitude. Testing after each
  // digit also keeps the 64-bit product from overflowing on long input.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Refuses +2147483648, which the limit above lets through for the negative case.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Both separators are written even for empty streams, so exit 0 without output ends in "0  " and
// still splits into five fields.
std::string LinuxConsoleProtocol::encodeResultLine(std::string_view token, std::int32_t exitCode,
                                                   std::span<const std::uint8_t> stdout,
                                                   std::span<const std::uint8_t> stderr) {
  std::string line;
  line.append(resultMarker).append(" ").append(token).append(" ").append(std::to_string(exitCode)).append(" ");
  support::base64EncodeAppend(stdout, line);
  line.push_back(' ');
  support::base64EncodeAppend(stderr, line);
  line.push_back('\n');
  return line;
}

std::string LinuxConsoleProtocol::encodeRejectionLine(std::string_view token) {
  // The leading LF is part of what containsRejection looks for, and it ends any unfinished line
  // before the marker.
  std::string line = "\n";
  line.append(rejectionMarker).append(" ").append(token).append("\n");
  return line;
}

}  // namespace brannic
