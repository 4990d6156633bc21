// Text widths for laying out pictures without a font engine: fixed advance tables of DejaVu
// Sans, DejaVu Sans Bold (semibold and bold weights) and DejaVu Sans Mono, the fonts the
// pictures name. Characters outside the tables take the monospaced advance.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::widgets {

// The advance of `utf8` at `size` points.
double textWidth(std::string_view utf8, double size, bool bold, bool monospaced);

// The same advance in whole font units, which add up exactly: the units of two texts side by
// side are the sum of theirs, and unitsToWidth(textUnits(t, b, m), size) == textWidth(t, size, b, m).
double textUnits(std::string_view utf8, bool bold, bool monospaced);
double unitsToWidth(double units, double size);

namespace testing {
// How many characters this thread has measured so far, for tests that bound the work of a layout.
std::size_t measuredCharacters();
}  // namespace testing

// The font family a picture names for a design.
inline constexpr std::string_view proportionalFamily = "DejaVu Sans";
inline constexpr std::string_view monospacedFamily = "DejaVu Sans Mono";

}  // namespace platform::widgets
