// The companion's navigation vocabulary: the visibility roles that action cues carry, the
// descriptor of every section and utility, which are primary, contextual, released or internal,
// and two display limits. Constant data, read from any thread.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoSurfaceVisibilityRole, (primary, "primary"), (contextual, "contextual"),
                         (utility, "utility"), (internalQA, "internal_qa"));

struct KivoHubSectionDescriptor {
  std::string rawValue;
  std::string title;
  std::string shortTitle;
  std::string subtitle;
  std::string systemImage;

  friend bool operator==(const KivoHubSectionDescriptor&, const KivoHubSectionDescriptor&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoHubSectionDescriptor, (), (rawValue, title, shortTitle, subtitle, systemImage))
SUPPORT_JSON_DECLARE(KivoHubSectionDescriptor);

struct KivoHubUtilityDescriptor {
  std::string rawValue;
  std::string title;
  std::string subtitle;
  std::string systemImage;
  bool isInternalOnly = false;

  friend bool operator==(const KivoHubUtilityDescriptor&, const KivoHubUtilityDescriptor&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoHubUtilityDescriptor, (), (rawValue, title, subtitle, systemImage, isInternalOnly))
SUPPORT_JSON_DECLARE(KivoHubUtilityDescriptor);

namespace KivoSurfaceVisibilityPolicy {

inline constexpr std::int64_t defaultVisibleSurfaceLimit = 5;
inline constexpr std::int64_t defaultWorkVisibleCardLimit = 3;

const std::vector<KivoHubSectionDescriptor>& kivoHubSectionDescriptors();
const std::vector<KivoHubUtilityDescriptor>& kivoHubUtilityDescriptors();
const std::vector<std::string>& primaryKivoHubSections();
const std::vector<std::string>& contextualKivoHubSections();
const std::vector<std::string>& releaseKivoHubUtilities();
const std::vector<std::string>& internalKivoHubUtilities();

std::vector<std::string> visibleKivoHubSections(bool showContextual);
std::vector<std::string> visibleKivoHubUtilities(bool showInternalQASurfaces);

// Lookups by identifier, exact and case-sensitive.
std::optional<KivoHubSectionDescriptor> kivoHubSectionDescriptor(std::string_view rawValue);
std::optional<KivoHubUtilityDescriptor> kivoHubUtilityDescriptor(std::string_view rawValue);

}  // namespace KivoSurfaceVisibilityPolicy

}  // namespace kivo
