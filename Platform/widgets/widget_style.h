// The look behind the names a widget uses: standard colours, text-style sizes, the default
// spacing and padding, and the size of each widget family. These values are ours (the
// platform's own are not available here); the text dump names, the pictures use these.
#pragma once

#include <optional>
#include <string_view>

#include "Platform/widgets/view.h"

namespace platform::widgets {

enum class WidgetFamily { systemSmall, systemMedium };

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

constexpr Size familySize(WidgetFamily family) {
  return family == WidgetFamily::systemSmall ? Size{170, 170} : Size{364, 170};
}
std::string_view familyName(WidgetFamily family);  // "systemSmall", "systemMedium"
std::optional<WidgetFamily> parseFamily(std::string_view name);

struct RGB {
  double red, green, blue;
};
// sRGB components of the standard colours (clear is black at no opacity).
constexpr RGB namedColorValue(Color::Name name) {
  switch (name) {
    case Color::Name::gray: return {0.557, 0.557, 0.576};
    case Color::Name::cyan: return {0.196, 0.678, 0.902};
    case Color::Name::yellow: return {1.0, 0.800, 0.0};
    case Color::Name::green: return {0.204, 0.780, 0.349};
    case Color::Name::orange: return {1.0, 0.584, 0.0};
    case Color::Name::blue: return {0.0, 0.478, 1.0};
    case Color::Name::purple: return {0.686, 0.322, 0.871};
    case Color::Name::white: return {1, 1, 1};
    case Color::Name::black:
    case Color::Name::clear:
    case Color::Name::custom: return {0, 0, 0};
  }
  return {0, 0, 0};
}

// The foreground levels over the widget's light appearance: primary text colour and the
// opacity of each level.
inline constexpr RGB primaryTextColor = {0, 0, 0};
constexpr double hierarchyOpacity(Hierarchy level) {
  return level == Hierarchy::primary ? 0.85 : level == Hierarchy::secondary ? 0.50 : 0.26;
}
// The system fill at a level: a gray at this opacity.
constexpr double systemFillOpacity(Hierarchy level) {
  return level == Hierarchy::primary ? 0.20 : level == Hierarchy::secondary ? 0.16 : 0.12;
}
inline constexpr RGB systemFillColor = {0.471, 0.471, 0.502};
// Behind a widget without a background of its own.
inline constexpr RGB widgetBaseColor = {1, 1, 1};

// Point size and weight of each text style.
constexpr double textStyleSize(TextStyle style) {
  switch (style) {
    case TextStyle::body: return 13;
    case TextStyle::headline: return 13;
    case TextStyle::subheadline: return 11;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    case TextStyle::title2: return 17;
  }
  return 13;
}
constexpr FontWeight textStyleWeight(TextStyle style) {
  return style == TextStyle::headline ? FontWeight::bold : FontWeight::regular;
}
inline constexpr double defaultFontSize = 13;  // body, for texts that set no font

inline constexpr double defaultStackSpacing = 8;
inline constexpr double defaultPadding = 16;
inline constexpr double defaultSpacerMinLength = 8;
// A line's height as a multiple of the font size.
inline constexpr double lineHeightFactor = 1.2;

}  // namespace platform::widgets
