// The bytes the Linux guest and the host exchange on the guest console, transport version 2:
// the guest's ready marker, the host's one request line, and the guest's result or rejection
// line. Only complete LF-terminated lines count; a CR LF pair never ends a line; replies carry
// the run's token and replies with another token are not ours.
//
//   if (!sent && LinuxConsoleProtocol::containsReadyMarker(console)) send(encodeRequestLine(...));
//   auto scan = LinuxConsoleProtocol::scanResultLine(console, token);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Brannic/workers/linux/linux_virtual_machine_request.h"
#include "Support/base64/base64.h"

namespace brannic {

struct LinuxConsoleProtocol {
  LinuxConsoleProtocol() = delete;

  static constexpr std::int64_t transportVersion = 2;
  static constexpr std::string_view readyMarker = "\nKIVO_READY_V2\n";
  static constexpr std::string_view resultMarker = "KIVO_RESULT_V2";
  static constexpr std::string_view rejectionMarker = "KIVO_INPUT_REJECTED_V2";

  // What a result line reports of the task.
  struct GuestResult {
    std::int32_t exitCode = 0;
    support::Bytes stdout;
    support::Bytes stderr;
    friend bool operator==(const GuestResult&, const GuestResult&) = default;
  };

  struct ResultLineScan {
    enum class Outcome {
      none,       // no complete result line of this token yet
      malformed,  // the first one does not have five well-formed fields
      accepted,
    };
    Outcome outcome = Outcome::none;
    GuestResult result;  // set when accepted
  };

  // token SP language SP sourceSHA256 SP base64(source) LF.
  static std::string encodeRequestLine(std::string_view token, LinuxVirtualMachineRequest::Language language,
                                       std::string_view sourceSHA256, std::span<const std::uint8_t> source);

  // LF "KIVO_READY_V2" LF anywhere in the console.
  static bool containsReadyMarker(std::string_view console) noexcept;

  // LF "KIVO_INPUT_REJECTED_V2 " token LF anywhere in the console.
  static bool containsRejection(std::string_view console, std::string_view token) noexcept;

  // The first complete line that starts with "KIVO_RESULT_V2 " token " " decides; lines end at
  // an LF not preceded by CR, and empty lines are skipped.
  static ResultLineScan scanResultLine(std::string_view console, std::string_view token);

  // A decimal 32-bit signed integer with an optional "+" or "-" and nothing else.
  static std::optional<std::int32_t> parseExitStatus(std::string_view text) noexcept;

  // The guest's replies, as the guest writes them.
  static std::string encodeResultLine(std::string_view token, std::int32_t exitCode,
                                      std::span<const std::uint8_t> stdout, std::span<const std::uint8_t> stderr);
  static std::string encodeRejectionLine(std::string_view token);
};

}  // namespace brannic
