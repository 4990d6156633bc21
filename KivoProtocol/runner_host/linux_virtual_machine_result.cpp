/*
 * Translates a termination to its raw value and back by searching one shared table, so the two
 * directions cannot disagree.
 */
#include "KivoProtocol/runner_host/linux_virtual_machine_result.h"

#include <array>
#include <utility>

namespace kivo::runner_host {
namespace {

using Termination = LinuxVirtualMachineResult::Termination;

// A new enumerator needs a row and a larger size. A size raised without a row leaves a zeroed
// pair, completed with an empty name, which a search for "" would then find.
constexpr std::array<std::pair<Termination, std::string_view>, 6> kTerminations{{
    {Termination::completed, "completed"},
    {Termination::cancelled, "cancelled"},
    {Termination::deadline, "deadline"},
    {Termination::outputLimit, "output_limit"},
    {Termination::guestError, "guest_error"},
    {Termination::startFailed, "start_failed"},
}};

}  // namespace

std::string_view rawValue(Termination termination) noexcept {
  for (const auto& [value, raw] : kTerminations) {
    if (value == termination) return raw;
  }
  return {};
}

std::optional<Termination> linuxTerminationNamed(std::string_view raw) noexcept {
  for (const auto& [value, name] : kTerminations) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace kivo::runner_host
