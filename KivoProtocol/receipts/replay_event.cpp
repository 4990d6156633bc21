/*
 * Compares replay events member by member and expands the JSON definitions for three types. Event
 * equality sends the payload to its own map comparison, which works on NFC copies, and the other
 * fields to the shared field comparison.
 */
#include "KivoProtocol/receipts/replay_event.h"

#include <type_traits>

#include "Support/json/codec.h"
#include "Support/text/normalization.h"

namespace kivo {

bool samePayload(const KivoReplayEventPayload& a, const KivoReplayEventPayload& b) {
  if (a.size() != b.size()) return false;
  const auto normalized = [](const KivoReplayEventPayload& payload) {
    KivoReplayEventPayload out;
    for (const auto& entry : payload) {
      // emplace drops a key that normalizes to one already present, so the copy shrinks: composed
      // and decomposed "café" turn two entries into one. The size check below relies on this.
      out.emplace(support::text::nfc(entry.first), support::text::nfc(entry.second));
    }
    return out;
  };
  const KivoReplayEventPayload left = normalized(a);
  const KivoReplayEventPayload right = normalized(b);
  // Two equivalent keys inside one map leave no set to compare; fall back to the stored order.
  if (left.size() != a.size() || right.size() != b.size()) {
    return support::json::text_equality_detail::fieldEqual(a, b);
  }
  return left == right;
}

bool operator==(const KivoReplayEvent& a, const KivoReplayEvent& b) {
  bool equal = true;
  using Members = boost::describe::describe_members<KivoReplayEvent, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    // mp_for_each cannot stop early, so later members are skipped once one differs.
    if (!equal) return;
    using Field = std::remove_cvref_t<decltype(a.*member.pointer)>;
    if constexpr (std::is_same_v<Field, KivoReplayEventPayload>) {
      equal = samePayload(a.*member.pointer, b.*member.pointer);
    } else {
      equal = support::json::text_equality_detail::fieldEqual(a.*member.pointer, b.*member.pointer);
    }
  });
  return equal;
}

SUPPORT_JSON_DEFINE(KivoReplayProjectContext);
SUPPORT_JSON_DEFINE(KivoReplayEvent);
SUPPORT_JSON_DEFINE(KivoReceiptVerifyEvidencePack);

}  // namespace kivo
