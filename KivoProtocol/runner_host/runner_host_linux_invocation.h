// The four approved argument words of the command linux.run.v1: the interpreter's language,
// the source's workspace-relative path, the source's SHA-256 and the installed guest
// manifest's SHA-256. Parsing is pure: no file is read.
//
//   RunnerHostLinuxInvocation run = RunnerHostLinuxInvocation::parse(descriptor.argv);  // throws
#pragma once

#include <string>
#include <vector>

namespace kivo::runner_host {

struct RunnerHostLinuxInvocation {
  std::string language;      // "sh", "python3" or "node"
  std::string sourcePath;    // portable workspace-relative path
  std::string sourceSHA256;  // 64 lower-case hex digits
  std::string manifestSHA256;

  // Exactly four words in this order, each by its rule; throws RunnerHostLinuxError with the
  // arguments sentence otherwise.
  static RunnerHostLinuxInvocation parse(const std::vector<std::string>& arguments);

  friend bool operator==(const RunnerHostLinuxInvocation&, const RunnerHostLinuxInvocation&) = default;
};

}  // namespace kivo::runner_host
