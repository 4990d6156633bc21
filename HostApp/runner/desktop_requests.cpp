/*
 * Turns a request source into numbered lines and judges each one separately. Reading and judging
 * are kept apart: requestLines throws when the source as a whole is unusable, while
 * requestLineProblem returns a sentence, so that a caller can skip one line and go on.
 */
#include "HostApp/runner/desktop_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "HostApp/cli/command.h"
#include "HostApp/cli/decoding_failure.h"
#include "KivoProtocol/wire/desktop_session.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/codec.h"
#include "Support/json/enum.h"

namespace korvane {
namespace {

namespace fs = platform::fs;

// Bounds the whole input, not a single line.
constexpr std::size_t kRequestsLimitBytes = 1'048'576;

// What a request of `action` needs to pass the runner host's check, in words.
std::string requestNeeds(kivo::KivoDesktopRequest::Action action) {
  using Action = kivo::KivoDesktopRequest::Action;
  switch (action) {
    // These two share a text because neither needs another field; what makes them invalid is a
    // field too many.
    case Action::status:
    case Action::start: return "nothing more (internetEnabled belongs to start only)";
    case Action::stop:
    case Action::frame: return "a sessionID";
    case Action::click: return "a sessionID, a frameID of 1 or more, and x and y from 0 to 1";
    case Action::drag: return "a sessionID, a frameID of 1 or more, and x, y, toX and toY from 0 to 1";
    case Action::type: return "a sessionID, a frameID of 1 or more, and a text of 1 to 4096 bytes without NUL";
    case Action::key:
      return "a sessionID, a frameID of 1 or more, and a text naming a key: return, escape, tab, backspace, up, "
             "down, left, right or home";
  }
  return "";
}

}  // namespace

std::vector<RequestLine> requestLines(const std::string& source) {
  // A placeholder, since both branches below assign the result.
  fs::Result<std::string> bytes = fs::Result<std::string>(std::string());
  if (source == "-") {
    bytes = fs::readAtMost(STDIN_FILENO, kRequestsLimitBytes);
  } else {
    auto file = fs::openRegularFile(AT_FDCWD, source, fs::FinalLink::followed);
    // Tested before the general failure, so that a directory gets a plain sentence instead of a
    // system error.
    if (!file && fs::isNotRegularFile(file.error())) throw CommandError(inQuotes(source) + " is not a regular file");
    if (!file) throw CommandError(systemError("cannot open", source, file.error().code));
    bytes = fs::readAtMost(*file, kRequestsLimitBytes);
  }
  if (!bytes)
    throw CommandError("cannot read the requests (at most " + std::to_string(kRequestsLimitBytes) + " bytes)");
  std::vector<RequestLine> lines;
  std::string_view rest = *bytes;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    // Without a further newline find returns npos, and the minimum makes the rest of the input the
    // last line.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string line(rest.substr(0, end));
    // The limit matters for a last line without newline: end + 1 would be one past the rest, which
    // remove_prefix does not allow.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Removed before the blank test, so a bare "\r\n" counts as blank. A line of spaces is not
    // blank and goes on to be refused as a request.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back({number, std::move(line)});
  }
  return lines;
}

std::optional<std::string> requestLineProblem(const RequestLine& line) {
  const std::string shown = "request line " + std::to_string(line.number);
  kivo::KivoDesktopRequest request;
  try {
    // Decoding throws on broken JSON, a missing action or an unknown one. Whether the fields suit
    // the action is a second question, put to isValid below.
    support::json::decode(line.text, request);
  } catch (const std::exception& error) {
    return decodingFailure(shown, error, line.text);
  }
  if (request.isValid()) return std::nullopt;
  const std::string action(support::json::rawValue(request.action));
  return shown + " is not a valid " + inQuotes(action) + " request: it needs " + requestNeeds(request.action);
}

}  // namespace korvane
