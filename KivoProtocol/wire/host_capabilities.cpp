/*
 * Compares capability records by canonical equality and instantiates, through the support macros,
 * their JSON coding and record member definitions.
 */
#include "KivoProtocol/wire/host_capabilities.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

bool operator==(const KivoHostCapabilities& a, const KivoHostCapabilities& b) {
  return support::json::canonicalEqual(a, b);
}

SUPPORT_JSON_DEFINE(KivoHostCapabilities);

SUPPORT_RECORD_MEMBERS_DEFINE(KivoHostCapabilities);

}  // namespace kivo
