// Reads arbitrary bytes as an owned-host read profile, as a caller does with a read invitation.
// A profile that decodes has passed every rule, so its encoding decodes to an equal profile and
// its fingerprint is 64 lower-case hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/ownedhost/owned_host_read_profile.h"
#include "Support/json/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto profile = kivo::KivoOwnedHostReadProfile::fromData(text);
    if (!(kivo::KivoOwnedHostReadProfile::fromData(profile.encode()) == profile)) __builtin_trap();
    const std::string fingerprint = profile.fingerprint();
    if (fingerprint.size() != 64 || fingerprint.find_first_not_of("0123456789abcdef") != std::string::npos) {
      __builtin_trap();
    }
    if (profile.port() < 1024 || profile.host() != "127.0.0.1") __builtin_trap();
  } catch (const kivo::KivoOwnedHostReadError&) {
  } catch (const support::json::DecodingError&) {}
  return 0;
}
