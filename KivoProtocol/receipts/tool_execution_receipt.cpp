#include "KivoProtocol/receipts/tool_execution_receipt.h"

#include <type_traits>

#include "Support/json/codec.h"
#include "Support/text/normalization.h"

namespace kivo {

namespace {

using Input = std::map<std::string, std::string>;

// The arguments as a set of pairs under canonical equivalence: keys are matched by their NFC
// form, whatever byte order the two maps hold them in.
bool sameInput(const Input& a, const Input& b) {
  if (a.size() != b.size()) return false;
  const auto normalized = [](const Input& input) {
    std::map<std::string, std::string> out;
    for (const auto& entry : input) out.emplace(support::text::nfc(entry.first), support::text::nfc(entry.second));
    return out;
  };
  const Input left = normalized(a);
  const Input right = normalized(b);
  // Two equivalent keys inside one map leave no set to compare; fall back to the stored order.
  if (left.size() != a.size() || right.size() != b.size()) {
    return support::json::text_equality_detail::fieldEqual(a, b);
  }
  return left == right;
}

}  // namespace

bool operator==(const KivoToolExecutionReceipt& a, const KivoToolExecutionReceipt& b) {
  bool equal = true;
  using Members = boost::describe::describe_members<KivoToolExecutionReceipt, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    if (!equal) return;
    using Field = std::remove_cvref_t<decltype(a.*member.pointer)>;
    if constexpr (std::is_same_v<Field, Input>) {
      equal = sameInput(a.*member.pointer, b.*member.pointer);
    } else {
      equal = support::json::text_equality_detail::fieldEqual(a.*member.pointer, b.*member.pointer);
    }
  });
  return equal;
}

SUPPORT_JSON_DEFINE(KivoToolPreflightCheck);
SUPPORT_JSON_DEFINE(KivoToolTouchedTarget);
SUPPORT_JSON_DEFINE(KivoToolArtifactLink);
SUPPORT_JSON_DEFINE(KivoToolExecutionReceipt);

}  // namespace kivo
