// Decodes arbitrary bytes as the authority ledger's append result and append request, the two
// documents its writer and requesters hand us. A decode may only succeed with a valid record,
// and what it returns must read back from its own encoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/tasks/authority_ledger.h"
#include "KivoProtocol/tasks/authority_ledger_append_result.h"
#include "KivoProtocol/tasks/ledger_timestamp.h"
#include "Support/json/codec.h"

namespace {

template <class T>
bool tryDecode(std::string_view json, T& out) {
  try {
    out = support::json::decode<T>(json);
    return true;
  } catch (const support::json::DecodingError&) {
  } catch (const kivo::KivoAuthorityLedgerValidationError&) {}
  return false;
}

template <class T>
void checkRoundTrip(const T& value) {
  value.validated();  // throws, and so crashes the fuzzer, if decoding let an invalid record through
  T again;
  if (!tryDecode(support::json::encode(value), again) || !(again == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);

  kivo::KivoAuthorityLedgerAppendResult result;
  if (tryDecode(json, result)) {
    checkRoundTrip(result);
    (void)result.isNonDurable();
  }

  kivo::KivoAuthorityLedgerAppendRequest request;
  if (tryDecode(json, request)) checkRoundTrip(request);

  kivo::KivoAuthorityLedgerHead head;
  if (tryDecode(json, head)) checkRoundTrip(head);

  (void)kivo::isValidLedgerTimestamp(json);
  return 0;
}
