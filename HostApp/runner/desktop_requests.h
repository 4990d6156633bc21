// The request lines of a desktop session as korvane reads them before sending any: each line
// numbered as it stands in the file (blank lines are counted and skipped), and each checked the
// way the runner host checks what it relays, so that a line it would drop without a word can be
// named here instead.
//
//   for (const RequestLine& line : requestLines("requests.jsonl"))
//     if (auto problem = requestLineProblem(line)) report(*problem);  // "request line 3 lacks ..."
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct RequestLine {
  std::size_t number = 0;  // counted from 1, blank lines included
  std::string text;        // without its "\n" (or "\r\n")
};

// The non-blank lines of FILE, or of standard input for "-" (at most 1 MiB). A CommandError
// names a file that cannot be opened or read.
std::vector<RequestLine> requestLines(const std::string& source);

// Why the runner host would drop `line` (not a desktop request, or one that fails its shape
// check), in a sentence naming the line's number; nothing when it would relay it.
std::optional<std::string> requestLineProblem(const RequestLine& line);

}  // namespace korvane
