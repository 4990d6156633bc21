/*
 * Finds a cached document's schema version by trying the state-cache decoder, then the general
 * one; the first successful decode wins, and if both throw the result is empty.
 */
#include "KivoProtocol/wire/kivo_codable.h"

#include <boost/describe/class.hpp>

namespace kivo::KivoCodable {
namespace {

struct Header {
  std::int64_t schemaVersion = 0;
};
BOOST_DESCRIBE_STRUCT(Header, (), (schemaVersion))

}  // namespace

std::optional<std::int64_t> stateCacheSchemaVersion(std::string_view bytes) {
  for (const auto& settings : {makeStateCacheDecoder(), makeDecoder()}) {
    try {
      return support::json::decode<Header>(bytes, settings).schemaVersion;
    } catch (...) {}
  }
  return std::nullopt;
}

}  // namespace kivo::KivoCodable
