// The shared vocabulary of the assistant's screens and working context: primary surfaces,
// control sections, execution modes, and the context stack entries with their kind and
// readiness. Plain keyed JSON with no defaults; texts compare under canonical equivalence and
// hash by their NFC form (support::json::CanonicalHash).
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"

namespace kivo {

// Each pair ties an enumerator to its JSON word. The tests list the words in table order, so
// moving an entry shows up there.
SUPPORT_JSON_STRING_ENUM(KivoPrimarySurface, (work, "work"), (receipts, "receipts"), (kivo, "kivo"),
                         (control, "control"));

// Enumerator and word differ for compound names: accessSafety is written "access_safety", and the
// enumerator's spelling is not accepted as input.
SUPPORT_JSON_STRING_ENUM(KivoControlSection,
                         (overview, "overview"),
                         (accessSafety, "access_safety"),
                         (modelsBrains, "models_brains"),
                         (actionsSkills, "actions_skills"),
                         (appearanceKivo, "appearance_kivo"),
                         (privacySupport, "privacy_support"));

SUPPORT_JSON_STRING_ENUM(KivoExecutionMode, (chat, "chat"), (guided, "guided"), (smart, "smart"), (strict, "strict"));

SUPPORT_JSON_STRING_ENUM(KivoContextStackItemKind,
                         (screen, "screen"),
                         (app, "app"),
                         (file, "file"),
                         (folder, "folder"),
                         (browser, "browser"),
                         (repo, "repo"),
                         (receipt, "receipt"),
                         (model, "model"),
                         (permission, "permission"),
                         (memory, "memory"));

// As above, needsAccess is read and written only as "needs_access".
SUPPORT_JSON_STRING_ENUM(KivoContextStackStatus,
                         (ready, "ready"),
                         (limited, "limited"),
                         (needsAccess, "needs_access"),
                         (blocked, "blocked"),
                         (off, "off"));

// The initializers below serve items built in code. They are no decoding fallback: JSON without
// "status" fails instead of yielding off. Designated initializers must follow the declaration
// order, so moving a field can break callers.
struct KivoContextStackItem {
  std::string id;
  KivoContextStackItemKind kind = KivoContextStackItemKind::screen;
  std::string title;
  // When unset, the key is left out of the JSON; a null is read back as unset.
  std::optional<std::string> subtitle = std::nullopt;
  KivoContextStackStatus status = KivoContextStackStatus::off;
  std::string scopeSummary;
  std::optional<std::string> evidenceSummary = std::nullopt;
  // An item built in code without this field counts as not sensitive, while JSON must state it.
  bool isSensitive = false;

  friend bool operator==(const KivoContextStackItem& a, const KivoContextStackItem& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// Boost.Describe exposes just the members named here, so a new field must be added to this list as
// well as to the struct.
BOOST_DESCRIBE_STRUCT(KivoContextStackItem, (),
                      (id, kind, title, subtitle, status, scopeSummary, evidenceSummary, isSensitive))
SUPPORT_JSON_DECLARE(KivoContextStackItem);

}  // namespace kivo
