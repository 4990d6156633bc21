// Helpers the owned-host read tests share: which outcome a call had (a case of the read error,
// a JSON decoding error, another error, or none) as one comparable value for tables.
#pragma once

#include <functional>
#include <string>

#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "Support/json/error.h"

namespace kivo::testing {

// "ok", "case:<index>", "json:<kind>" or "other:<what>".
inline std::string outcomeOf(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const KivoOwnedHostReadError& e) {
    return "case:" + std::to_string(static_cast<int>(e.value()));
  } catch (const support::json::DecodingError& e) {
    return "json:" + std::string(support::json::name(e.kind()));
  } catch (const std::exception& e) {
    return std::string("other:") + e.what();
  }
}

inline std::string readError(KivoOwnedHostReadError::Case value) {
  return "case:" + std::to_string(static_cast<int>(value));
}

inline bool isJSONError(const std::string& outcome) { return outcome.rfind("json:", 0) == 0; }

}  // namespace kivo::testing
