// How every document of the owned-host read protocol is read: the keys present are listed first
// and any key the record does not declare fails with KivoOwnedHostReadError::invalidMessage
// before a single value is looked at; missing keys, nulls and wrong types stay the decoder's own.
#pragma once

#include <string_view>

#include "Support/json/rules.h"

namespace kivo {

[[noreturn]] void refuseUnknownOwnedHostKey(std::string_view key);

constexpr support::json::ReadingRules ownedHostStrictRules() {
  support::json::ReadingRules rules;
  rules.unknownKeys = support::json::UnknownKeys::refuse;
  rules.onUnknownKey = &refuseUnknownOwnedHostKey;
  return rules;
}

}  // namespace kivo
