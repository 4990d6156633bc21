/*
 * One table pairs each interpreter with its guest word and both lookups scan it, so the two
 * directions cannot disagree; a value missing from it gives an empty view or nothing, not an
 * error.
 */
#include "Brannic/workers/linux/linux_virtual_machine_request.h"

#include <array>
#include <utility>

namespace brannic {
namespace {

using Language = LinuxVirtualMachineRequest::Language;

constexpr std::array<std::pair<Language, std::string_view>, 3> kLanguages{{
    {Language::sh, "sh"},
    {Language::python3, "python3"},
    {Language::node, "node"},
}};

}  // namespace

std::string_view rawValue(Language language) noexcept {
  for (const auto& [value, raw] : kLanguages) {
    if (value == language) return raw;
  }
  return {};
}

std::optional<Language> linuxLanguageNamed(std::string_view raw) noexcept {
  for (const auto& [value, name] : kLanguages) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace brannic
