/*
 * Keeps the section and utility descriptors in two fixed tables and answers lists and lookups from
 * them. Tables and base lists are function-local statics, built once on first use and returned by
 * reference, while the visible lists are fresh copies the caller may change. Utility lists are
 * derived from each row's isInternalOnly flag, but section lists are written out by identifier and
 * must be kept in step with their table by hand.
 */
#include "KivoProtocol/surfaces/surface_visibility.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoHubSectionDescriptor);
SUPPORT_JSON_DEFINE(KivoHubUtilityDescriptor);

namespace KivoSurfaceVisibilityPolicy {
namespace {

// Keeps table order. The two callers pass opposite flags, so each utility lands in exactly one
// list.
std::vector<std::string> utilities(bool internalOnly) {
  std::vector<std::string> ids;
  for (const auto& d : kivoHubUtilityDescriptors()) {
    if (d.isInternalOnly == internalOnly) ids.push_back(d.rawValue);
  }
  return ids;
}

}  // namespace

// Values go by position: rawValue, title, shortTitle, subtitle, systemImage. All are strings, so
// swapped ones still compile. A rawValue must be unique, because lookups stop at the first match.
const std::vector<KivoHubSectionDescriptor>& kivoHubSectionDescriptors() {
  static const std::vector<KivoHubSectionDescriptor> table{
      {"now", "Now", "Now", "Mission strip", "square.grid.2x2.fill"},
      {"safety", "System", "System", "Safety gates", "slider.horizontal.3"},
      {"inbox", "Approvals", "Inbox", "Approval gates", "checkmark.shield.fill"},
      {"runs", "Activity", "Activity", "Results and receipts", "clock.arrow.circlepath"},
      {"ask", "Chat", "Chat", "Chat first", "bubble.left.and.bubble.right.fill"},
      {"live", "Live", "Live", "Mac view", "display"},
      {"workpad", "Work", "Work", "Work tools", "wand.and.stars"},
      {"kivo", "Rilo", "Rilo", "Rilo stage", "sparkles"},
  };
  return table;
}

// The final flag alone moves a utility between the release and internal lists, and row order sets
// the order within them.
const std::vector<KivoHubUtilityDescriptor>& kivoHubUtilityDescriptors() {
  static const std::vector<KivoHubUtilityDescriptor> table{
      {"brain", "Models", "Local models, downloads, and where Rilo answers", "cpu", false},
      {"proofCenter", "Proof Center", "Receipts, checks, and QA handoff", "checkmark.seal.fill", true},
      {"terminal", "Rilo Commands", "Mac commands", "command.square.fill", true},
      {"settings", "Settings", "Appearance, Rilo, safety, and support", "gearshape.fill", false},
      {"connections", "Connections", "Mac pairing and handoff", "link", false},
      {"replay", "Receipts", "Receipts and checks", "clock.arrow.circlepath", true},
      {"rawTerminal", "Raw Terminal", "Internal shell lane", "terminal", true},
      {"state", "Diagnostics", "Internal details", "waveform.path.ecg", true},
  };
  return table;
}

const std::vector<std::string>& primaryKivoHubSections() {
  static const std::vector<std::string> list{"ask", "workpad", "runs", "kivo"};
  return list;
}

// Together with the primary list this names each of the eight sections once; a section added to
// the table appears in neither until it is listed.
const std::vector<std::string>& contextualKivoHubSections() {
  static const std::vector<std::string> list{"now", "live", "inbox", "safety"};
  return list;
}

const std::vector<std::string>& releaseKivoHubUtilities() {
  static const std::vector<std::string> list = utilities(false);
  return list;
}

const std::vector<std::string>& internalKivoHubUtilities() {
  static const std::vector<std::string> list = utilities(true);
  return list;
}

std::vector<std::string> visibleKivoHubSections(bool showContextual) {
  // A copy, so the insertion below leaves the shared static list unchanged.
  std::vector<std::string> list = primaryKivoHubSections();
  // Both iterators come from one vector only because the function returns a reference; returned by
  // value, they would belong to two different temporaries.
  if (showContextual) list.insert(list.end(), contextualKivoHubSections().begin(), contextualKivoHubSections().end());
  return list;
}

std::vector<std::string> visibleKivoHubUtilities(bool showInternalQASurfaces) {
  // The release utilities stay in front: with the flag set, three are followed by the five
  // internal ones.
  std::vector<std::string> list = releaseKivoHubUtilities();
  if (showInternalQASurfaces) {
    list.insert(list.end(), internalKivoHubUtilities().begin(), internalKivoHubUtilities().end());
  }
  return list;
}

// Returns a copy of the row, or nullopt for an unknown identifier.
std::optional<KivoHubSectionDescriptor> kivoHubSectionDescriptor(std::string_view rawValue) {
  for (const auto& d : kivoHubSectionDescriptors()) {
    if (d.rawValue == rawValue) return d;
  }
  return std::nullopt;
}

std::optional<KivoHubUtilityDescriptor> kivoHubUtilityDescriptor(std::string_view rawValue) {
  for (const auto& d : kivoHubUtilityDescriptors()) {
    if (d.rawValue == rawValue) return d;
  }
  return std::nullopt;
}

}  // namespace KivoSurfaceVisibilityPolicy

}  // namespace kivo
