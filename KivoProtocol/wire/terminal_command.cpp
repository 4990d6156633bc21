/*
 * Equality of both terminal records is left to canonicalEqual, and their JSON coding is defined
 * here to match the declarations in the header.
 */
#include "KivoProtocol/wire/terminal_command.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

bool operator==(const TerminalCommandRequest& a, const TerminalCommandRequest& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(TerminalCommandRequest);

bool operator==(const TerminalCommandUpdate& a, const TerminalCommandUpdate& b) {
  return support::json::canonicalEqual(a, b);
}
SUPPORT_JSON_DEFINE(TerminalCommandUpdate);

}  // namespace kivo
