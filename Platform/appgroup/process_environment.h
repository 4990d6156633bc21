// The process environment as a dictionary, the form in which the directory rules and the
// test-harness probes read it. Taking it as a value lets tests pass any environment without
// touching the real one.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace platform::appgroup {

using Environment = std::map<std::string, std::string, std::less<>>;

// A snapshot of the calling process's environment. Where a name occurs twice the first
// entry wins, as with getenv(3); entries without "=" are skipped.
Environment processEnvironment();

}  // namespace platform::appgroup
