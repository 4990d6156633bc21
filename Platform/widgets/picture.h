// Pictures of a view tree a person can look at: an SVG laid out the way the view framework
// lays out stacks (each stack offers its room to the least flexible children first, spacers
// take what is left), texts measured with fixed DejaVu advance tables, system symbols drawn as
// small glyphs of ours and dates written by ICU; and a PNG of that SVG rendered by librsvg and
// cairo. Both are deterministic for a given tree and environment.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Platform/widgets/view.h"
#include "Platform/widgets/widget_environment.h"
#include "Platform/widgets/widget_style.h"

namespace platform::widgets {

// The view laid out in a widget of `size` points.
std::string renderSVG(const View& view, Size size, const WidgetEnvironment& environment);

// `svg` (of `size` points) as PNG bytes at `scale` pixels per point. Throws std::runtime_error
// when librsvg cannot read or draw it.
std::string renderPNG(const std::string& svg, Size size, double scale);

// For checks: the size librsvg reads from an SVG document, nothing when it does not load; and
// the pixel size of PNG bytes, nothing when they do not decode.
std::optional<Size> svgDocumentSize(const std::string& svg);
std::optional<std::pair<int, int>> pngPixelSize(const std::string& png);

}  // namespace platform::widgets
