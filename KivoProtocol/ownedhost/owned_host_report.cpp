/*
 * Holds the value rules that run once a report's JSON fields have been read. The summary's rules
 * tie its mean to its own sum and count, and the report's rules cover its identifiers and digests.
 * Every broken rule ends in the same refusal.
 */
#include "KivoProtocol/ownedhost/owned_host_report.h"

#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/ownedhost/owned_host_read_profile.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace kivo {

namespace {

[[noreturn]] void refuse() { throw KivoOwnedHostReadError(KivoOwnedHostReadError::invalidMessage); }

// Refuses "-0" and "010", whose first digit is 0, and a lone "-", which is empty once the sign is
// removed.
bool isDecimalInteger(std::string_view text) {
  if (text == "0") return true;
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.front() < '1' || text.front() > '9') return false;
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

SUPPORT_JSON_DEFINE(KivoOwnedHostReportMean);
SUPPORT_JSON_DEFINE(KivoOwnedHostReportSummary);
SUPPORT_JSON_DEFINE(KivoOwnedHostReport);

void jsonValidate(const KivoOwnedHostReportSummary& s) {
  using S = KivoOwnedHostReportSummary;
  if (s.version != 1) refuse();
  if (s.count < 1 || s.count > S::maximumCount) refuse();
  // One limit per side is enough: with minimum <= maximum, checked below, both values lie within
  // both limits.
  if (s.maximum > S::largestMagnitude) refuse();
  if (s.minimum < -S::largestMagnitude) refuse();
  if (s.maximum < s.minimum) refuse();
  if (s.sum.size() > S::sumLimit) refuse();
  if (!isDecimalInteger(s.sum)) refuse();
  // Compares text, not value: for sum "10" and count 4 the mean must be 10/4, and 5/2 is refused.
  if (s.mean.numerator != s.sum) refuse();
  if (s.mean.denominator != s.count) refuse();
}

void jsonValidate(const KivoOwnedHostReport& r) {
  if (r.version != 1) refuse();
  if (!matchesOwnedHostIdentifier(r.operationID) || !matchesOwnedHostIdentifier(r.taskID)) refuse();
  for (const std::string* digest : {&r.sourceSHA256, &r.environmentSHA256, &r.resultSHA256}) {
    if (!support::hex::isLowercaseSHA256Hex(*digest)) refuse();
  }
}

}  // namespace kivo
