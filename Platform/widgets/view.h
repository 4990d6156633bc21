// A small declarative view tree for widgets: stacks, texts, dates, system symbols, shapes,
// spacers and gradients, each with an ordered list of modifiers applied inside out, as a
// widget describes its look. The tree is a plain value: view_dump.h writes it as text that
// tests compare, svg_render.h draws it.
//
//   View title = text("Kivo").font(Font::system(12, FontWeight::bold, FontDesign::rounded)).lineLimit(1);
//   View row = hstack(Alignment::center, std::nullopt, {title, spacer(), text("0%")});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Support/time/date.h"

namespace platform::widgets {

// Colours: the named ones are the platform's standard colours (values in widget_style.h);
// custom ones are opaque sRGB components in 0...1. Either may carry an opacity.
struct Color {
  enum class Name { gray, cyan, yellow, green, orange, blue, purple, white, black, clear, custom };
  Name name = Name::black;
  double red = 0, green = 0, blue = 0;  // custom colours only
  double opacity = 1;

  static Color named(Name name, double opacity = 1) { return Color{name, 0, 0, 0, opacity}; }
  static Color rgb(double red, double green, double blue) { return Color{Name::custom, red, green, blue, 1}; }
  Color withOpacity(double value) const {
    Color c = *this;
    c.opacity = value;
    return c;
  }
  friend bool operator==(const Color&, const Color&) = default;
};

// Hierarchical foreground levels, and the system fill at one of its levels.
enum class Hierarchy { primary, secondary, tertiary };

struct GradientStop {
  Color color;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

enum class UnitPoint { top, bottom, leading, trailing, topLeading, bottomTrailing };

struct LinearGradient {
  std::vector<Color> colors;  // evenly spaced stops
  UnitPoint start = UnitPoint::top;
  UnitPoint end = UnitPoint::bottom;
  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

// What fills a shape or colours a text or symbol.
struct ShapeStyle {
  enum class Kind { color, hierarchical, fill, gradient };
  Kind kind = Kind::color;
  Color color;
  Hierarchy level = Hierarchy::primary;  // hierarchical and fill
  LinearGradient gradient;

  static ShapeStyle of(Color c) { return {Kind::color, c, Hierarchy::primary, {}}; }
  static ShapeStyle hierarchical(Hierarchy level) { return {Kind::hierarchical, {}, level, {}}; }
  static ShapeStyle systemFill(Hierarchy level) { return {Kind::fill, {}, level, {}}; }
  static ShapeStyle of(LinearGradient g) { return {Kind::gradient, {}, Hierarchy::primary, std::move(g)}; }
  friend bool operator==(const ShapeStyle&, const ShapeStyle&) = default;
};

enum class TextStyle { body, headline, subheadline, caption, caption2, title2 };
enum class FontWeight { regular, medium, semibold, bold };
enum class FontDesign { standard, rounded, monospaced };

struct Font {
  std::optional<TextStyle> textStyle;  // none: the system font at `size`
  double size = 0;
  std::optional<FontWeight> weight;  // none: the style's own weight (regular for the system font)
  std::optional<FontDesign> design;

  static Font system(double size, FontWeight weight = FontWeight::regular, FontDesign design = FontDesign::standard) {
    return Font{std::nullopt, size, weight, design};
  }
  static Font style(TextStyle style) { return Font{style, 0, std::nullopt, std::nullopt}; }
  Font withWeight(FontWeight w) const {
    Font f = *this;
    f.weight = w;
    return f;
  }
  Font bold() const { return withWeight(FontWeight::bold); }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class Alignment { center, leading, trailing, top, bottom };

enum class DateStyle { time, relative };

struct Shape {
  enum class Kind { circle, rectangle, roundedRectangle, capsule, ellipse };
  Kind kind = Kind::rectangle;
  double cornerRadius = 0;  // rounded rectangles
  bool continuous = false;  // continuous (squircle) corners
  friend bool operator==(const Shape&, const Shape&) = default;

  static Shape circle() { return {Kind::circle, 0, false}; }
  static Shape rectangle() { return {Kind::rectangle, 0, false}; }
  static Shape roundedRectangle(double radius) { return {Kind::roundedRectangle, radius, true}; }
  static Shape capsule() { return {Kind::capsule, 0, true}; }
  static Shape ellipse() { return {Kind::ellipse, 0, false}; }
};

// A stroke of a shape: butt caps, miter joins with limit 10 and no dash, as the widgets draw it.
struct Stroke {
  ShapeStyle style;
  double lineWidth = 1;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

enum class Edges { all, horizontal, vertical, top, bottom, leading, trailing };

class View;

namespace modifier {
struct Padding {
  Edges edges = Edges::all;
  std::optional<double> length;  // none: the default padding
};
struct Frame {
  std::optional<double> width, height;
  bool maxWidthInfinity = false;
  Alignment alignment = Alignment::center;
};
struct SetFont {
  Font font;
};
struct Foreground {
  ShapeStyle style;
};
struct LineLimit {
  int lines = 1;
};
struct MinimumScale {
  double factor = 1;
};
struct Strikethrough {
  bool active = true;
};
struct Background {
  std::shared_ptr<const View> content;
};
struct Overlay {
  std::shared_ptr<const View> content;
};
struct ContainerBackground {
  ShapeStyle style;
};
struct Offset {
  double x = 0, y = 0;
};
struct Clip {
  Shape shape;
};
}  // namespace modifier

using Modifier =
    std::variant<modifier::Padding, modifier::Frame, modifier::SetFont, modifier::Foreground, modifier::LineLimit,
                 modifier::MinimumScale, modifier::Strikethrough, modifier::Background, modifier::Overlay,
                 modifier::ContainerBackground, modifier::Offset, modifier::Clip>;

class View {
 public:
  enum class Kind { vstack, hstack, zstack, text, date, symbol, shape, spacer, gradient };

  Kind kind = Kind::zstack;
  // Stacks
  Alignment alignment = Alignment::center;
  std::optional<double> spacing;  // none: the default spacing
  std::vector<View> children;
  // Texts, system symbols (the symbol's name)
  std::string text;
  // Dates
  support::Date date;
  DateStyle dateStyle = DateStyle::time;
  // Shapes
  Shape shape;
  std::optional<ShapeStyle> fill;
  std::optional<Stroke> stroke;
  // Spacers: none is the default minimum length
  std::optional<double> minLength;
  // Gradients
  LinearGradient gradient;

  std::vector<Modifier> modifiers;  // innermost first

  // Modifiers, each appended after those already applied.
  View padding(double length) && { return std::move(*this).with(modifier::Padding{Edges::all, length}); }
  View padding(Edges edges, std::optional<double> length) && {
    return std::move(*this).with(modifier::Padding{edges, length});
  }
  View defaultPadding() && { return std::move(*this).with(modifier::Padding{Edges::all, std::nullopt}); }
  View frame(double width, double height) && { return std::move(*this).with(modifier::Frame{width, height, false}); }
  View frameHeight(double height) && { return std::move(*this).with(modifier::Frame{std::nullopt, height, false}); }
  View frameMaxWidth(Alignment alignment) && {
    return std::move(*this).with(modifier::Frame{std::nullopt, std::nullopt, true, alignment});
  }
  View font(Font f) && { return std::move(*this).with(modifier::SetFont{f}); }
  View foreground(ShapeStyle s) && { return std::move(*this).with(modifier::Foreground{std::move(s)}); }
  View foreground(Color c) && { return std::move(*this).foreground(ShapeStyle::of(c)); }
  View foreground(Hierarchy h) && { return std::move(*this).foreground(ShapeStyle::hierarchical(h)); }
  View lineLimit(int lines) && { return std::move(*this).with(modifier::LineLimit{lines}); }
  View minimumScaleFactor(double factor) && { return std::move(*this).with(modifier::MinimumScale{factor}); }
  View strikethrough(bool active) && { return std::move(*this).with(modifier::Strikethrough{active}); }
  View background(View content) &&;
  View overlay(View content) &&;
  View containerBackground(ShapeStyle s) && {
    return std::move(*this).with(modifier::ContainerBackground{std::move(s)});
  }
  View offset(double x, double y) && { return std::move(*this).with(modifier::Offset{x, y}); }
  View clipShape(Shape s) && { return std::move(*this).with(modifier::Clip{s}); }
  // Shapes only: the fill, and a stroke of the same shape.
  View filled(ShapeStyle s) && {
    fill = std::move(s);
    return std::move(*this);
  }
  View filled(Color c) && { return std::move(*this).filled(ShapeStyle::of(c)); }
  View stroked(ShapeStyle s, double lineWidth) && {
    stroke = Stroke{std::move(s), lineWidth};
    return std::move(*this);
  }

 private:
  View with(Modifier m) && {
    modifiers.push_back(std::move(m));
    return std::move(*this);
  }
};

View vstack(Alignment alignment, std::optional<double> spacing, std::vector<View> children);
View hstack(Alignment alignment, std::optional<double> spacing, std::vector<View> children);
View zstack(Alignment alignment, std::vector<View> children);
View text(std::string content);
View dateText(support::Date date, DateStyle style);
View symbol(std::string systemName);
View shape(Shape s);
View spacer(std::optional<double> minLength = std::nullopt);
View gradient(LinearGradient g);
// A view of nothing (an empty stack), for conditional content.
View empty();

}  // namespace platform::widgets
