// Text widths for laying out pictures without a font engine: fixed advance tables of DejaVu
// Sans, DejaVu Sans Bold (semibold and bold weights) and DejaVu Sans Mono, the fonts the
// pictures name. Characters outside the tables take the monospaced advance.
#pragma once

#include <string_view>

namespace platform::widgets {

// The advance of `utf8` at `size` points.
double textWidth(std::string_view utf8, double size, bool bold, bool monospaced);

// The font family a picture names for a design.
inline constexpr std::string_view proportionalFamily = "DejaVu Sans";
inline constexpr std::string_view monospacedFamily = "DejaVu Sans Mono";

}  // namespace platform::widgets
