// The proof that the user approved an action plan, as the authorized plan envelope carries it.
// Six required keys (a missing key or a null fails; other keys are ignored); dates and UUIDs take
// the form of the coder that carries the envelope. Nothing here checks signature, times or epoch.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Support/json/declare.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct KivoExecutionAuthorizationProof {
  support::Uuid planID;
  support::Date issuedAt;
  support::Date expiresAt;
  support::Uuid nonce;
  std::int64_t sessionEpoch = 0;
  std::string signature;

  bool operator==(const KivoExecutionAuthorizationProof&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionAuthorizationProof, (),
                      (planID, issuedAt, expiresAt, nonce, sessionEpoch, signature))
SUPPORT_JSON_DECLARE(KivoExecutionAuthorizationProof);

}  // namespace kivo

// Hashing over all six fields in order.
template <>
struct std::hash<kivo::KivoExecutionAuthorizationProof> {
  std::size_t operator()(const kivo::KivoExecutionAuthorizationProof& value) const noexcept;
};
