/*
 * Gives a capability descriptor its surface list from its category and ties the descriptor and
 * highlight types to the JSON layer. Construction through make and decoding through fromJSON end
 * in the same test: an empty list is replaced by the category's default, a non-empty one is kept
 * as given. The encoding side adds no default, so a list emptied after construction is not
 * refilled on its way out.
 */
#include "KivoProtocol/operator/capability_descriptor.h"

#include "Support/json/codec.h"

namespace kivo {

std::vector<KivoCapabilitySurfaceAvailability> defaultSurfaceAvailability(KivoCapabilityCategory category) {
  using enum KivoCapabilitySurfaceAvailability;
  // With no default label, a compiler's switch warnings can report a category that has no case
  // here. The return after the switch answers for a value that matches none of them.
  switch (category) {
    case KivoCapabilityCategory::files:
    case KivoCapabilityCategory::search:
    case KivoCapabilityCategory::editor:
    case KivoCapabilityCategory::terminal:
    case KivoCapabilityCategory::git:
    case KivoCapabilityCategory::xcode:
    case KivoCapabilityCategory::simulator:
    case KivoCapabilityCategory::buildTest: return {work, rarova, control, kivoHub, cli};
    case KivoCapabilityCategory::browser:
    case KivoCapabilityCategory::desktopControl:
    case KivoCapabilityCategory::finder:
    case KivoCapabilityCategory::appleAutomation:
    case KivoCapabilityCategory::shortcuts:
    case KivoCapabilityCategory::notifications: return {work, control, kivo, kivoHub};
    case KivoCapabilityCategory::replayArtifact: return {work, receipts, control, kivoHub, cli};
    case KivoCapabilityCategory::system: return {work, control, kivoHub};
  }
  return {work, control, kivoHub};
}

KivoCapabilityDescriptor KivoCapabilityDescriptor::make(KivoCapabilityDescriptor fields) {
  if (fields.surfaceAvailability.empty()) fields.surfaceAvailability = defaultSurfaceAvailability(fields.category);
  return fields;
}

void toJSON(support::json::Writer& writer, const KivoCapabilityDescriptor& value) {
  support::json::encodeDerived(writer, value);
}

// The surface default needs the decoded category, wherever its key stands in the object, so it
// is filled in once every field has been read.
void fromJSON(const support::json::Node& node, KivoCapabilityDescriptor& value) {
  support::json::decodeDerived(node, value);
  if (value.surfaceAvailability.empty()) value.surfaceAvailability = defaultSurfaceAvailability(value.category);
}

SUPPORT_JSON_DEFINE(KivoCapabilityHighlight);

}  // namespace kivo
