/*
 * Copies the C runtime's environment array into a map that owns its strings, splitting at the
 * first "=": "A=b=c" gives "A" the value "b=c".
 */
#include "Platform/appgroup/process_environment.h"

#include <string_view>

extern char** environ;  // NOLINT: the C runtime's variable

namespace platform::appgroup {

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // emplace leaves an existing key alone, which keeps the first entry.
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

}  // namespace platform::appgroup
