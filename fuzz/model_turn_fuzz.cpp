// Decodes arbitrary bytes as a Kivo Ultra turn request and turn result. A record that decodes
// must encode and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KivoProtocol/surfaces/model_turn.h"
#include "Support/json/codec.h"

namespace {

template <class T>
void checkRecord(std::string_view json) {
  T value;
  try {
    value = support::json::decode<T>(json);
  } catch (const support::json::DecodingError&) {
    return;
  }
  if (!(support::json::decode<T>(support::json::encode(value)) == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  checkRecord<kivo::KivoUltraTurnRequest>(json);
  checkRecord<kivo::KivoUltraTurnResult>(json);
  checkRecord<kivo::KivoTaskAssessment>(json);
  return 0;
}
