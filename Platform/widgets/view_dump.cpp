/*
 * Writes a view tree as indented text, one line per view, for tests to compare. dumpView starts a
 * Dumper at depth 0, and its dump method appends a line made of the view's own description and its
 * modifiers, then calls itself for the children and for background and overlay contents. The small
 * functions before it turn enums, colours, fonts and shapes into words, and numbers go through
 * dumpNumber so that they read the same everywhere. The environment matters only for dates in the
 * time style, whose text depends on locale and time zone.
 */
#include "Platform/widgets/view_dump.h"

#include <charconv>

#include "Support/time/date.h"

namespace platform::widgets {
namespace {

std::string_view colorName(Color::Name name) {
  switch (name) {
    case Color::Name::gray: return "gray";
    case Color::Name::cyan: return "cyan";
    case Color::Name::yellow: return "yellow";
    case Color::Name::green: return "green";
    case Color::Name::orange: return "orange";
    case Color::Name::blue: return "blue";
    case Color::Name::purple: return "purple";
    case Color::Name::white: return "white";
    case Color::Name::black: return "black";
    case Color::Name::clear: return "clear";
    // Just the prefix: color() adds the three components in brackets.
    case Color::Name::custom: return "rgb";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new name is left out.
  return "?";
}

std::string_view hierarchyName(Hierarchy level) {
  return level == Hierarchy::primary ? "primary" : level == Hierarchy::secondary ? "secondary" : "tertiary";
}

std::string_view alignmentName(Alignment a) {
  switch (a) {
    case Alignment::center: return "center";
    case Alignment::leading: return "leading";
    case Alignment::trailing: return "trailing";
    case Alignment::top: return "top";
    case Alignment::bottom: return "bottom";
  }
  return "?";
}

std::string_view unitPointName(UnitPoint p) {
  switch (p) {
    case UnitPoint::top: return "top";
    case UnitPoint::bottom: return "bottom";
    case UnitPoint::leading: return "leading";
    case UnitPoint::trailing: return "trailing";
    case UnitPoint::topLeading: return "topLeading";
    case UnitPoint::bottomTrailing: return "bottomTrailing";
  }
  return "?";
}

std::string_view edgesName(Edges e) {
  switch (e) {
    case Edges::all: return "all";
    case Edges::horizontal: return "horizontal";
    case Edges::vertical: return "vertical";
    case Edges::top: return "top";
    case Edges::bottom: return "bottom";
    case Edges::leading: return "leading";
    case Edges::trailing: return "trailing";
  }
  return "?";
}

std::string_view textStyleName(TextStyle s) {
  switch (s) {
    case TextStyle::body: return "body";
    case TextStyle::headline: return "headline";
    case TextStyle::subheadline: return "subheadline";
    case TextStyle::caption: return "caption";
    case TextStyle::caption2: return "caption2";
    case TextStyle::title2: return "title2";
  }
  return "?";
}

std::string_view weightName(FontWeight w) {
  switch (w) {
    case FontWeight::regular: return "regular";
    case FontWeight::medium: return "medium";
    case FontWeight::semibold: return "semibold";
    case FontWeight::bold: return "bold";
  }
  return "?";
}

std::string_view designName(FontDesign d) {
  // The standard design reads "default", though font() leaves that design out of its text
  // altogether.
  return d == FontDesign::standard ? "default" : d == FontDesign::rounded ? "rounded" : "monospaced";
}

// Gives "cyan", "cyan 0.5" with an opacity, or "rgb(0.96 0.69 0.47)" for a custom colour. Full
// opacity is left out to keep the common case short.
std::string color(const Color& c) {
  std::string out(colorName(c.name));
  if (c.name == Color::Name::custom) {
    out += "(" + dumpNumber(c.red) + " " + dumpNumber(c.green) + " " + dumpNumber(c.blue) + ")";
  }
  if (c.opacity != 1) out += " " + dumpNumber(c.opacity);
  return out;
}

// A gradient from cyan to clear down a view reads "from(top) to(bottom) stops(cyan, clear)". Stops
// carry no positions because they are evenly spaced.
std::string gradientText(const LinearGradient& g) {
  std::string out = "from(" + std::string(unitPointName(g.start)) + ") to(" + std::string(unitPointName(g.end)) + ")";
  out += " stops(";
  for (std::size_t i = 0; i < g.colors.size(); ++i) out += (i ? ", " : "") + color(g.colors[i]);
  return out + ")";
}

// The kind decides which field is read; the others hold defaults and are not written. The word
// "fill" keeps a system fill apart from a hierarchical foreground of the same level.
std::string style(const ShapeStyle& s) {
  switch (s.kind) {
    case ShapeStyle::Kind::color: return color(s.color);
    case ShapeStyle::Kind::hierarchical: return std::string(hierarchyName(s.level));
    case ShapeStyle::Kind::fill: return "fill " + std::string(hierarchyName(s.level));
    case ShapeStyle::Kind::gradient: return "gradient " + gradientText(s.gradient);
  }
  return "?";
}

// A text style writes a weight only when one is set, as in "caption bold", so an inherited weight
// stays distinct from an explicit one. A system font writes its size and weight each time, as in
// "system 12 bold rounded".
std::string font(const Font& f) {
  std::string out;
  if (f.textStyle) {
    out = std::string(textStyleName(*f.textStyle));
    if (f.weight) out += " " + std::string(weightName(*f.weight));
    if (f.design && *f.design != FontDesign::standard) out += " " + std::string(designName(*f.design));
  } else {
    // A system font without a weight is regular, so both ways of saying so give the same line.
    out = "system " + dumpNumber(f.size) + " " + std::string(weightName(f.weight.value_or(FontWeight::regular)));
    if (f.design && *f.design != FontDesign::standard) out += " " + std::string(designName(*f.design));
  }
  return out;
}

std::string shapeText(const Shape& s) {
  switch (s.kind) {
    case Shape::Kind::circle: return "Circle";
    case Shape::Kind::rectangle: return "Rectangle";
    case Shape::Kind::roundedRectangle:
      return "RoundedRectangle radius(" + dumpNumber(s.cornerRadius) + ")" + (s.continuous ? " continuous" : "");
    case Shape::Kind::capsule: return std::string("Capsule") + (s.continuous ? " continuous" : "");
    case Shape::Kind::ellipse: return "Ellipse";
  }
  return "?";
}

// Escapes quotes, backslashes and line breaks so that a text with several lines still takes one
// line of the dump. Other bytes pass unchanged, which leaves UTF-8 readable.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Holds the output while dump walks the tree. The environment is a reference, so it must outlive
// the Dumper.
struct Dumper {
  const WidgetEnvironment& environment;
  std::string out;

  // Describes the view itself, without modifiers, children or indentation, which dump adds.
  std::string head(const View& v) const {
    switch (v.kind) {
      case View::Kind::vstack:
      case View::Kind::hstack:
        // A spacing that was not set reads "default" rather than a number, so the dump tells it
        // from an explicit spacing of the same size.
        return std::string(v.kind == View::Kind::vstack ? "VStack" : "HStack") + " alignment(" +
               std::string(alignmentName(v.alignment)) + ") spacing(" +
               (v.spacing ? dumpNumber(*v.spacing) : "default") + ")";
      case View::Kind::zstack: return "ZStack alignment(" + std::string(alignmentName(v.alignment)) + ")";
      case View::Kind::text: return "Text " + quoted(v.text);
      case View::Kind::date: {
        // The exact instant comes first, so two dates that show the same short time still differ
        // in the dump.
        std::string line = "Date " + support::formatISO8601(v.date);
        if (v.dateStyle == DateStyle::time) {
          line +=
              " style(time) text(" + quoted(formatShortTime(v.date, environment.locale, environment.timeZone)) + ")";
        } else {
          // No shown text is written for a relative date, so the line does not depend on the
          // environment's current time.
          line += " style(relative)";
        }
        return line;
      }
      case View::Kind::symbol: return "Image systemName(" + quoted(v.text) + ")";
      case View::Kind::shape: {
        std::string line = shapeText(v.shape);
        if (v.fill) line += " fill(" + style(*v.fill) + ")";
        if (v.stroke) {
          // Cap, join and miter limit are constants here because Stroke has no fields for them.
          line += " stroke(" + style(v.stroke->style) + " width " + dumpNumber(v.stroke->lineWidth) + " butt miter 10)";
        }
        return line;
      }
      case View::Kind::spacer:
        return "Spacer minLength(" + (v.minLength ? dumpNumber(*v.minLength) : std::string("default")) + ")";
      case View::Kind::gradient: return "LinearGradient " + gradientText(v.gradient);
    }
    return "?";
  }

  // One case per modifier type, chosen at compile time. A type added to Modifier needs a branch of
  // its own, since the last one takes whatever is left and reads its shape.
  std::string modifierText(const Modifier& m) const {
    return std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, modifier::Padding>) {
            return "padding(" + std::string(edgesName(x.edges)) + " " + (x.length ? dumpNumber(*x.length) : "default") +
                   ")";
          } else if constexpr (std::is_same_v<T, modifier::Frame>) {
            // Tested first: an infinite maximum width hides any fixed width or height. This is
            // also the one form that writes the alignment.
            if (x.maxWidthInfinity) return "frame(maxWidth infinity " + std::string(alignmentName(x.alignment)) + ")";
            if (x.width && x.height) return "frame(" + dumpNumber(*x.width) + "x" + dumpNumber(*x.height) + ")";
            if (x.width) return "frame(width " + dumpNumber(*x.width) + ")";
            if (x.height) return "frame(height " + dumpNumber(*x.height) + ")";
            return "frame()";
          } else if constexpr (std::is_same_v<T, modifier::SetFont>) {
            return "font(" + font(x.font) + ")";
          } else if constexpr (std::is_same_v<T, modifier::Foreground>) {
            return "foreground(" + style(x.style) + ")";
          } else if constexpr (std::is_same_v<T, modifier::LineLimit>) {
            return "lines " + std::to_string(x.lines);
          } else if constexpr (std::is_same_v<T, modifier::MinimumScale>) {
            return "minScale " + dumpNumber(x.factor);
          } else if constexpr (std::is_same_v<T, modifier::Strikethrough>) {
            return x.active ? "strikethrough" : "strikethrough(false)";
          } else if constexpr (std::is_same_v<T, modifier::Background>) {
            // Just the word, to keep its place among the modifiers; dump writes the content as a
            // subtree below.
            return "background";
          } else if constexpr (std::is_same_v<T, modifier::Overlay>) {
            return "overlay";
          } else if constexpr (std::is_same_v<T, modifier::ContainerBackground>) {
            return "containerBackground(" + style(x.style) + ")";
          } else if constexpr (std::is_same_v<T, modifier::Offset>) {
            return "offset(" + dumpNumber(x.x) + " " + dumpNumber(x.y) + ")";
          } else {
            return "clip(" + shapeText(x.shape) + ")";
          }
        },
        m);
  }

  // Children come first, then background and overlay contents in modifier order, all one level
  // deeper. The label marks how a subtree is attached, as in "background: " before its first line,
  // and is empty for plain children.
  void dump(const View& v, int depth, std::string_view label) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += label;
    out += head(v);
    // Modifiers follow in the order they were applied, innermost first, so swapping a padding and
    // a background changes the dump.
    for (const Modifier& m : v.modifiers) out += " " + modifierText(m);
    out += '\n';
    for (const View& child : v.children) dump(child, depth + 1, "");
    for (const Modifier& m : v.modifiers) {
      if (const auto* b = std::get_if<modifier::Background>(&m)) dump(*b->content, depth + 1, "background: ");
      if (const auto* o = std::get_if<modifier::Overlay>(&m)) dump(*o->content, depth + 1, "overlay: ");
    }
  }
};

}  // namespace

std::string dumpNumber(double value) {
  // Minus zero also equals 0, so it reads "0" and not "-0".
  if (value == 0) return "0";
  char buf[32];
  // Without a precision, to_chars writes the shortest digits that read back as the same double, so
  // 0.1 stays "0.1", and it ignores the locale. The longest such result is 24 characters, which
  // fits the buffer; no terminator is written, so the string ends at r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string dumpView(const View& view, const WidgetEnvironment& environment) {
  Dumper d{environment, {}};
  d.dump(view, 0, "");
  return d.out;
}

}  // namespace platform::widgets
