#include "KivoProtocol/operator/operator_session.h"

#include <string>

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoOperatorFailure);

// The session goes through a buffer of its own, so that a value JSON cannot carry, met deep inside
// (a target's NaN confidence, say), leaves the caller's output as it was instead of cut off
// halfway through an object.
void toJSON(support::json::Writer& writer, const KivoOperatorSession& value) {
  std::string text;
  support::json::Writer own(text, writer.settings());
  support::json::encodeDerived(own, value);
  writer.raw(text);
}

void fromJSON(const support::json::Node& node, KivoOperatorSession& value) {
  support::json::decodeDerived(node, value);
}

}  // namespace kivo
