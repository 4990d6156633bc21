/*
 * Turns a view tree into SVG text, and SVG text into PNG bytes through librsvg and cairo. A
 * Renderer measures the root against the picture size and then draws it centred, peeling a view's
 * modifiers from the last in the list to the first before it reaches the view itself. Drawing
 * measures again to place children, so both passes must treat modifiers, fonts and text alike.
 * Elements collect in one string and the gradients and clip paths they refer to in another, and
 * the two are joined at the end. Two further functions read a size back from finished SVG or PNG
 * data.
 */
#include "Platform/widgets/picture.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "Platform/widgets/text_metrics.h"

namespace platform::widgets {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// What modifiers hand down to the views inside them.
struct Inherited {
  // An empty font resolves to the default size and regular weight, an empty foreground to the
  // primary text style, and an empty line limit means as many lines as the text needs.
  std::optional<Font> font;
  std::optional<ShapeStyle> foreground;
  std::optional<int> lineLimit;
  double minimumScale = 1;
  bool strikethrough = false;
};

// Writes at most three decimals and drops the zeros that say nothing: 12.5 goes from "12.500" to
// "12.5", and 100 from "100.000" to "100", because the point stops the stripping before the whole
// digits. A tiny negative such as -0.0001 ends as "-0" and is turned into "0". Infinity and NaN
// have no SVG notation, so they become "0".
std::string number(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  std::string out = buf;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  if (out == "-0") out = "0";
  return out;
}

// Components are clamped before scaling, so each fills exactly two hex digits and the text fits
// the buffer with its terminator. For example 0.5 gives 127.5, which rounds to 128 and prints as
// 80.
std::string hex(RGB c) {
  auto component = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", component(c.red), component(c.green), component(c.blue));
  return std::string(text, 7);
}

RGB rgbOf(const Color& c) {
  return c.name == Color::Name::custom ? RGB{c.red, c.green, c.blue} : namedColorValue(c.name);
}
// The clear colour is transparent whatever opacity is stored with it.
double opacityOf(const Color& c) { return c.name == Color::Name::clear ? 0 : c.opacity; }

// Makes text fit for XML element content and quoted attributes. Control characters other than tab
// are dropped, as XML 1.0 forbids nearly all of them; line breaks go too, but the wrapping has
// already split the text there.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Without the cast, the bytes of multi-byte UTF-8 characters would be negative where char
        // is signed, and would be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

// The resolved font of a text: size, boldness and family.
struct ResolvedFont {
  double size = defaultFontSize;
  FontWeight weight = FontWeight::regular;
  bool monospaced = false;
  // Text is measured and drawn in two weights, so semibold counts as bold in both.
  bool bold() const { return weight == FontWeight::semibold || weight == FontWeight::bold; }
};

// A weight set on the font wins over the one its text style brings. A font without a text style
// supplies its own size and falls back to regular.
ResolvedFont resolve(const std::optional<Font>& font) {
  ResolvedFont r;
  if (!font) return r;
  if (font->textStyle) {
    r.size = textStyleSize(*font->textStyle);
    r.weight = font->weight.value_or(textStyleWeight(*font->textStyle));
  } else {
    r.size = font->size;
    r.weight = font->weight.value_or(FontWeight::regular);
  }
  r.monospaced = font->design == FontDesign::monospaced;
  return r;
}

struct TextLayout {
  std::vector<std::string> lines;
  double fontSize = 0;  // after scaling down
  double width = 0, height = 0;
};

// UTF-8 continuation bytes have the form 10xxxxxx, which the mask isolates.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the character that starts at `i`.
std::size_t characterEnd(std::string_view text, std::size_t i) {
  // Moves on by at least one byte, so loops that step with this function end even on malformed
  // UTF-8. In "\xc3\xa9", starting at 0, it returns 2.
  std::size_t end = i + 1;
  while (end < text.size() && isContinuationByte(text[end])) ++end;
  return end;
}

// The advance of every prefix of a text that ends between two characters, in font units, read
// in one pass: the width of any run of whole characters is then one subtraction, so laying a
// text out costs time in proportion to its length (combining marks, which take no room, can
// make a line as long as the text). Sums of whole font units are exact, so a run measures
// exactly what `textWidth` gives for it.
class MeasuredText {
 public:
  // Holds a view of the text, so the caller's string must outlive this object and stay unchanged.
  MeasuredText(std::string_view text, const ResolvedFont& font) : text_(text), unitsBefore_(text.size() + 1, 0) {
    double units = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t end = characterEnd(text, i);
      units += textUnits(text.substr(i, end - i), font.bold(), font.monospaced);
      // Offsets inside a multi-byte character get the same sum as its end, so the table can be
      // indexed by byte. For a one-byte character of 5 units followed by a two-byte one of 6, the
      // entries are 0, 5, 11, 11.
      for (std::size_t j = i + 1; j <= end; ++j) unitsBefore_[j] = units;
      i = end;
    }
  }

  std::string_view text() const { return text_; }
  // Font units of the characters from `from` to `to` (both between characters).
  double units(std::size_t from, std::size_t to) const { return unitsBefore_[to] - unitsBefore_[from]; }
  // The size enters here and not in the table, so one measuring pass serves all the font sizes
  // tried while text is scaled down.
  double width(std::size_t from, std::size_t to, double size) const { return unitsToWidth(units(from, to), size); }

 private:
  std::string_view text_;
  std::vector<double> unitsBefore_;
};

// A line as the byte range of the text it shows.
struct LineSpan {
  std::size_t from = 0, to = 0;
};

// Breaks and shortens text for one resolved font. The size is passed with each call because
// layoutText tries several.
class TextSetter {
 public:
  TextSetter(const ResolvedFont& font) : font_(font) {}

  double width(std::string_view text, double size) const {
    return textWidth(text, size, font_.bold(), font_.monospaced);
  }

  // Greedy word wrap; a word wider than the line breaks between characters.
  std::vector<LineSpan> wrap(const MeasuredText& text, double size, double maxWidth) const {
    std::vector<LineSpan> lines;
    const std::string_view all = text.text();
    std::size_t start = 0;
    // The comparison includes the end of the text, so empty text still gives one empty line and
    // "a\n" gives two: the "a" and the empty paragraph after the break.
    while (start <= all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string_view::npos) end = all.size();
      wrapParagraph(text, start, end, size, maxWidth, lines);
      start = end + 1;
    }
    return lines;
  }

  // Returns the line as it is when it fits. Otherwise it cuts whole characters from the end until
  // the rest plus an ellipsis fits, and falls back to the ellipsis alone even where that is too
  // wide.
  std::string ellipsized(std::string line, double size, double maxWidth) const {
    static const std::string kEllipsis = "\xE2\x80\xA6";
    const MeasuredText measured(line, font_);
    if (measured.width(0, line.size(), size) <= maxWidth) return line;
    const double ellipsisUnits = textUnits(kEllipsis, font_.bold(), font_.monospaced);
    // For each character start, where the text before it ends once trailing spaces are dropped.
    std::vector<std::size_t> trimmedEnd(line.size() + 1, 0);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < line.size(); i = characterEnd(line, i)) {
      // Each entry builds on the one before, so a run of spaces costs no rescan. In "ab  c" the
      // entries for offsets 2, 3 and 4 are all 2, and a cut before the "c" gives "ab…" with no
      // gap. A space is a single byte, so offset i - 1 is itself a character start and has been
      // filled in.
      trimmedEnd[i] = i > 0 && line[i - 1] == ' ' ? trimmedEnd[i - 1] : i;
      starts.push_back(i);
    }
    // The longest prefix that still leaves room for the ellipsis, cut before its last character.
    for (std::size_t k = starts.size(); k > 0; --k) {
      // The search begins by giving up the last character, since the whole line is known not to
      // fit.
      const std::size_t end = trimmedEnd[starts[k - 1]];
      if (unitsToWidth(measured.units(0, end) + ellipsisUnits, size) <= maxWidth)
        return line.substr(0, end) + kEllipsis;
    }
    return kEllipsis;
  }

 private:
  // The paragraph between `from` and `to`. A line is always one run of the text: the words it
  // holds and the single spaces between them.
  void wrapParagraph(const MeasuredText& text, std::size_t from, std::size_t to, double size, double maxWidth,
                     std::vector<LineSpan>& lines) const {
    // A blank line in the text keeps its own line, and so its height.
    if (from == to) {
      lines.push_back({from, from});
      return;
    }
    const std::string_view all = text.text();
    const auto fits = [&](std::size_t a, std::size_t b) { return text.width(a, b, size) <= maxWidth; };
    LineSpan line{from, from};
    std::size_t i = from;
    while (i < to) {
      std::size_t space = all.find(' ', i);
      // The next space may lie in a later paragraph or be missing; either way the word ends where
      // this paragraph does.
      if (space == std::string_view::npos || space > to) space = to;
      const bool lineEmpty = line.from == line.to;
      // The line, a space and the word; or the word alone when the line is empty.
      const std::size_t joined = lineEmpty ? i : line.from;
      // With an empty line and no word before the next space, the line moves on to that space and
      // stays empty. Spaces at the start of a paragraph are thereby left out, while repeated
      // spaces after a word stay in the line.
      if (fits(joined, space) || (lineEmpty && space == i)) {
        line = {joined, space};
      } else if (!lineEmpty && fits(i, space)) {
        lines.push_back(line);
        line = {i, space};
      } else {
        // Break the line and the word between characters.
        std::size_t start = joined;
        // Filling starts from the current line, so the long word uses up the room left there. With
        // three equal characters to a line, "a bcdefg" gives "a b" and "cde", and "fg" stays open.
        std::size_t previous = joined;
        for (std::size_t end = joined; end < space; previous = end) {
          end = characterEnd(all, end);
          // The second condition gives each piece at least one character. Without it, a width
          // narrower than one character would push empty pieces.
          if (text.width(start, end, size) > maxWidth && previous > start) {
            lines.push_back({start, previous});
            start = previous;
          }
        }
        // The tail is not pushed yet, because the following words may still fit beside it.
        line = {start, space};
      }
      i = space + 1;
    }
    // The open line is pushed here even if it is empty, as in a paragraph of spaces, so a
    // paragraph gives one line or more.
    lines.push_back(line);
  }

  ResolvedFont font_;
};

// Wraps at full size first, then retries at smaller sizes down to the inherited minimum scale, and
// shortens the text if even that does not fit. Both measuring and drawing go through here, which
// keeps their line breaks in step.
TextLayout layoutText(std::string_view text, double maxWidth, const Inherited& inherited) {
  const ResolvedFont font = resolve(inherited.font);
  const TextSetter setter(font);
  const MeasuredText measured(text, font);
  // A limit of zero or less is raised to one, so there is a last line to put the ellipsis on.
  const std::size_t limit = inherited.lineLimit ? static_cast<std::size_t>(std::max(1, *inherited.lineLimit))
                                                : std::numeric_limits<std::size_t>::max();
  TextLayout layout;
  auto fits = [&](double size, std::vector<LineSpan>& lines) {
    lines = setter.wrap(measured, size, maxWidth);
    // Too many lines is one way to fail. The other is a line that is still too wide, which happens
    // when a single character exceeds the width; the small tolerance absorbs rounding.
    if (lines.size() > limit) return false;
    return std::all_of(lines.begin(), lines.end(), [&](const LineSpan& line) {
      return measured.width(line.from, line.to, size) <= maxWidth + 1e-9;
    });
  };
  // The lower bound keeps the font size above zero. With the default minimum of 1 the shrinking
  // loop below does not run.
  const double minimum = std::clamp(inherited.minimumScale, 0.01, 1.0);
  double scale = 1;
  std::vector<LineSpan> spans;
  bool done = fits(font.size, spans);
  while (!done && scale > minimum + 1e-9) {
    // Goes down by a hundredth of the full size and tries the minimum itself last: with a minimum
    // of 0.985 the scales are 1, 0.99 and 0.985. The tolerance in the loop condition prevents
    // another round caused by rounding.
    scale = std::max(minimum, scale - 0.01);
    done = fits(font.size * scale, spans);
  }
  layout.fontSize = font.size * scale;
  // The failure may be one of width alone, in which case there are no surplus lines to drop.
  if (!done && spans.size() > limit) spans.resize(limit);
  std::vector<std::string> lines;
  lines.reserve(spans.size());
  for (const LineSpan& span : spans) lines.emplace_back(text.substr(span.from, span.to - span.from));
  // At the line limit an ellipsis is appended first, so the mark shows even when the last kept
  // line fits by itself. If "foo …" is then too wide, the ellipsis and the space before it are cut
  // and "foo…" is tried.
  if (!done) {
    // The last line shows that text was cut.
    lines.back() =
        setter.ellipsized(lines.back() + (lines.size() == limit ? " \xE2\x80\xA6" : ""), layout.fontSize, maxWidth);
    // Lines above the last can also be too wide, and those that fit come back unchanged.
    for (std::string& line : lines) line = setter.ellipsized(line, layout.fontSize, maxWidth);
  }
  layout.lines = std::move(lines);
  for (const std::string& line : layout.lines)
    layout.width = std::max(layout.width, setter.width(line, layout.fontSize));
  // A lone ellipsis can be wider than the room offered, so the reported width is capped to a
  // finite maximum, itself held at zero or more. An infinite maximum leaves the natural width.
  layout.width = std::min(layout.width, std::isfinite(maxWidth) ? std::max(maxWidth, 0.0) : layout.width);
  layout.height = static_cast<double>(layout.lines.size()) * layout.fontSize * lineHeightFactor;
  return layout;
}

// A system symbol drawn in a 24-unit square, painted with `fill` or `strokePaint` attributes.
std::string symbolGlyph(std::string_view name, const std::string& fill, const std::string& strokePaint) {
  // Outlined glyphs share these attributes. Their inside is left unpainted, and the stroke width
  // is in units of the 24-unit square, so it scales with the symbol.
  const std::string stroke =
      "fill=\"none\" stroke-width=\"2.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" " + strokePaint;
  if (name == "waveform") {
    return "<path d=\"M3 10v4M7.5 6v12M12 3v18M16.5 7v10M21 10v4\" " + stroke + "/>";
  }
  if (name == "brain.head.profile") {
    return "<path d=\"M9 21v-3H6.5a1.5 1.5 0 0 1-1.5-1.5V14l-2-1 2-4A7.5 7.5 0 0 1 20 9.5c0 2.6-1.2 4.6-3 6V21\" " +
           stroke + "/><path d=\"M11 7.5c1.5-1 3.5 0 3 1.8M10 11c1.5.8 3 .2 3.5-.8\" " + stroke + "/>";
  }
  if (name == "checklist") {
    return "<path d=\"M2.5 5.5l2 2 3.5-4M2.5 14l2 2 3.5-4M11 6h10.5M11 14h10.5M11 20h10.5\" " + stroke + "/>";
  }
  // The tick has a fixed white stroke over the filled disc, so it does not follow the foreground
  // style.
  if (name == "checkmark.circle.fill") {
    return "<circle cx=\"12\" cy=\"12\" r=\"10.5\" " + fill +
           "/><path d=\"M7 12.5l3.3 3.3L17 9\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"2.4\" "
           "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
  }
  if (name == "circle") return "<circle cx=\"12\" cy=\"12\" r=\"9.5\" " + stroke + "/>";
  if (name == "moon.fill") {
    return "<path d=\"M14.5 2.5A9.5 9.5 0 1 0 21.5 16 7.5 7.5 0 0 1 14.5 2.5z\" " + fill + "/>";
  }
  if (name == "sun.max") {
    return "<circle cx=\"12\" cy=\"12\" r=\"4.5\" " + stroke +
           "/><path d=\"M12 1.5v3M12 19.5v3M1.5 12h3M19.5 12h3M4.6 4.6l2.1 2.1M17.3 17.3l2.1 2.1M4.6 19.4l2.1-2.1M17.3 "
           "6.7l2.1-2.1\" " +
           stroke + "/>";
  }
  // A name not matched above is drawn as a rounded square outline, so the symbol still fills its
  // place.
  return "<rect x=\"4\" y=\"4\" width=\"16\" height=\"16\" rx=\"3\" " + stroke + "/>";
}

// Fractions of a box whose y grows downwards, so bottom is 1.
std::pair<double, double> unitPoint(UnitPoint p) {
  switch (p) {
    case UnitPoint::top: return {0.5, 0};
    case UnitPoint::bottom: return {0.5, 1};
    case UnitPoint::leading: return {0, 0.5};
    case UnitPoint::trailing: return {1, 0.5};
    case UnitPoint::topLeading: return {0, 0};
    case UnitPoint::bottomTrailing: return {1, 1};
  }
  return {0, 0};
}

struct Insets {
  double top = 0, leading = 0, bottom = 0, trailing = 0;
};

// For example, horizontal padding with a length of 8 sets leading and trailing to 8 and leaves top
// and bottom at 0. Without a length the default padding applies.
Insets insetsOf(const modifier::Padding& p) {
  const double l = p.length.value_or(defaultPadding);
  Insets i;
  const bool horizontal = p.edges == Edges::all || p.edges == Edges::horizontal;
  const bool vertical = p.edges == Edges::all || p.edges == Edges::vertical;
  if (horizontal || p.edges == Edges::leading) i.leading = l;
  if (horizontal || p.edges == Edges::trailing) i.trailing = l;
  if (vertical || p.edges == Edges::top) i.top = l;
  if (vertical || p.edges == Edges::bottom) i.bottom = l;
  return i;
}

// An infinite proposal asks for the natural size and passes through untouched; a finite one stops
// at zero.
double shrink(double proposal, double by) { return std::isfinite(proposal) ? std::max(0.0, proposal - by) : proposal; }

// Serves a single picture: its output strings and id counter are not reset, so a second document
// call would still contain the first drawing.
class Renderer {
 public:
  explicit Renderer(const WidgetEnvironment& environment) : environment_(environment) {}

  // `layer` counts the modifiers still to be handled, and modifiers[layer - 1] is the outermost of
  // them. Callers start with modifiers.size(), and 0 leaves the bare view. With padding first and
  // a frame second in the list, the frame sees the padded size.
  Size measure(const View& v, std::size_t layer, Size proposal, const Inherited& inherited) {
    if (layer == 0) return measureNode(v, proposal, inherited);
    const Modifier& m = v.modifiers[layer - 1];
    Inherited inner = inherited;
    // Inner modifiers are applied after outer ones, so the setting nearest to the view wins.
    if (applyInherited(m, inner)) return measure(v, layer - 1, proposal, inner);
    if (const auto* p = std::get_if<modifier::Padding>(&m)) {
      const Insets i = insetsOf(*p);
      // The content is offered what the insets leave, and the insets are added back to its answer.
      // With 8 on both sides a proposal of 100 becomes 84, and content that takes 60 reports 76.
      const Size s = measure(
          v, layer - 1, {shrink(proposal.width, i.leading + i.trailing), shrink(proposal.height, i.top + i.bottom)},
          inherited);
      return {s.width + i.leading + i.trailing, s.height + i.top + i.bottom};
    }
    if (const auto* f = std::get_if<modifier::Frame>(&m)) {
      // Takes up all of a finite width, or more if the content is wider. An infinite proposal
      // cannot be filled, so the content's own width is reported.
      if (f->maxWidthInfinity) {
        const Size s = measure(v, layer - 1, proposal, inherited);
        return {std::isfinite(proposal.width) ? std::max(proposal.width, s.width) : s.width, s.height};
      }
      const Size s =
          measure(v, layer - 1, {f->width.value_or(proposal.width), f->height.value_or(proposal.height)}, inherited);
      // A fixed side is reported as given even when the content measures larger or smaller.
      return {f->width.value_or(s.width), f->height.value_or(s.height)};
    }
    // Backgrounds, overlays, offsets and clips leave the size of the view as it is.
    return measure(v, layer - 1, proposal, inherited);
  }

  // `r` is the space granted to the view with its remaining modifiers. Each branch must mirror the
  // one in measure, or content lands in a rectangle it was not measured for.
  void draw(const View& v, std::size_t layer, Rect r, const Inherited& inherited) {
    if (layer == 0) return drawNode(v, r, inherited);
    const Modifier& m = v.modifiers[layer - 1];
    Inherited inner = inherited;
    if (applyInherited(m, inner)) return draw(v, layer - 1, r, inner);
    if (const auto* p = std::get_if<modifier::Padding>(&m)) {
      const Insets i = insetsOf(*p);
      return draw(v, layer - 1,
                  {r.x + i.leading, r.y + i.top, std::max(0.0, r.width - i.leading - i.trailing),
                   std::max(0.0, r.height - i.top - i.bottom)},
                  inherited);
    }
    if (const auto* f = std::get_if<modifier::Frame>(&m)) {
      const Size proposal = f->maxWidthInfinity ? Size{r.width, r.height}
                                                : Size{f->width.value_or(r.width), f->height.value_or(r.height)};
      // The frame may be larger than its content, so the content is measured again and placed
      // inside.
      const Size s = measure(v, layer - 1, proposal, inherited);
      const Alignment a = f->maxWidthInfinity ? f->alignment : Alignment::center;
      // With r.x at 10, a width of 100 and content 40 wide, leading gives 10, trailing 70 and
      // centre 40. Content wider than the frame sticks out evenly when centred. Vertically it is
      // centred in all cases.
      const double x = a == Alignment::leading    ? r.x
                       : a == Alignment::trailing ? r.x + r.width - s.width
                                                  : r.x + (r.width - s.width) / 2;
      return draw(v, layer - 1, {x, r.y + (r.height - s.height) / 2, s.width, s.height}, inherited);
    }
    if (const auto* b = std::get_if<modifier::Background>(&m)) {
      // SVG paints in document order, so a background must be written before the view and an
      // overlay after it.
      drawContent(*b->content, r, inherited);
      return draw(v, layer - 1, r, inherited);
    }
    if (const auto* o = std::get_if<modifier::Overlay>(&m)) {
      draw(v, layer - 1, r, inherited);
      return drawContent(*o->content, r, inherited);
    }
    if (const auto* o = std::get_if<modifier::Offset>(&m)) {
      // Moves the drawing alone; neighbours keep the places worked out without the offset.
      body_ += "<g transform=\"translate(" + number(o->x) + " " + number(o->y) + ")\">";
      draw(v, layer - 1, r, inherited);
      body_ += "</g>";
      return;
    }
    if (const auto* c = std::get_if<modifier::Clip>(&m)) {
      // The id is taken before the content is drawn, so clips nested inside get different ones.
      // The shape carries no paint because a clip path uses just its geometry.
      const std::string id = "clip" + std::to_string(nextId_++);
      defs_ += "<clipPath id=\"" + id + "\">" + shapeElement(c->shape, r, "") + "</clipPath>";
      body_ += "<g clip-path=\"url(#" + id + ")\">";
      draw(v, layer - 1, r, inherited);
      body_ += "</g>";
      return;
    }
    return draw(v, layer - 1, r, inherited);  // a container background is drawn by the widget
  }

  // Assembles the whole SVG. Container backgrounds are taken from the root's own modifiers and
  // cover the full picture, later ones over earlier ones.
  std::string document(const View& root, Size size) {
    Inherited inherited;
    std::string base = "<rect width=\"" + number(size.width) + "\" height=\"" + number(size.height) + "\" fill=\"" +
                       hex(widgetBaseColor) + "\"/>";
    for (const Modifier& m : root.modifiers) {
      if (const auto* c = std::get_if<modifier::ContainerBackground>(&m)) {
        base += "<rect width=\"" + number(size.width) + "\" height=\"" + number(size.height) + "\" " +
                paint("fill", c->style, {0, 0, size.width, size.height}) + "/>";
      }
    }
    const Size s = measure(root, root.modifiers.size(), size, inherited);
    // The root keeps its measured size and is centred; if it is larger than the picture, its
    // origin is negative and the edges fall outside.
    draw(root, root.modifiers.size(), {(size.width - s.width) / 2, (size.height - s.height) / 2, s.width, s.height},
         inherited);
    // Must come after drawing, since defs_ and body_ are filled by then.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(size.width) + "\" height=\"" +
           number(size.height) + "\" viewBox=\"0 0 " + number(size.width) + " " + number(size.height) + "\">\n<defs>" +
           defs_ + "</defs>\n" + base + "\n" + body_ + "\n</svg>\n";
  }

 private:
  // Returns true if the modifier was a setting for the views inside and has been written to the
  // caller's copy. False leaves the copy untouched and tells measure and draw to handle the
  // modifier themselves.
  static bool applyInherited(const Modifier& m, Inherited& inherited) {
    if (const auto* f = std::get_if<modifier::SetFont>(&m)) {
      inherited.font = f->font;
    } else if (const auto* s = std::get_if<modifier::Foreground>(&m)) {
      inherited.foreground = s->style;
    } else if (const auto* l = std::get_if<modifier::LineLimit>(&m)) {
      inherited.lineLimit = l->lines;
    } else if (const auto* n = std::get_if<modifier::MinimumScale>(&m)) {
      inherited.minimumScale = n->factor;
    } else if (const auto* t = std::get_if<modifier::Strikethrough>(&m)) {
      inherited.strikethrough = t->active;
    } else {
      return false;
    }
    return true;
  }

  // Relative times count from the environment's `now` and not from the clock, so the measured and
  // the drawn text agree.
  std::string shownText(const View& v) const {
    if (v.kind == View::Kind::date) {
      return v.dateStyle == DateStyle::time ? formatShortTime(v.date, environment_.locale, environment_.timeZone)
                                            : formatRelativeTime(v.date, environment_.now, environment_.locale);
    }
    return v.text;
  }

  Size measureNode(const View& v, Size proposal, const Inherited& inherited) {
    switch (v.kind) {
      case View::Kind::text:
      case View::Kind::date: {
        const TextLayout t = layoutText(shownText(v), proposal.width, inherited);
        return {t.width, t.height};
      }
      case View::Kind::symbol: {
        const double s = resolve(inherited.font).size;
        // A symbol follows the font size and ignores the proposal: at size 20 it takes a square of
        // 23.
        return {s * 1.15, s * 1.15};
      }
      case View::Kind::shape:
      case View::Kind::gradient:
        // Shapes and gradients fill what they are offered, with 10 standing in for an unbounded
        // side.
        return {std::isfinite(proposal.width) ? proposal.width : 10,
                std::isfinite(proposal.height) ? proposal.height : 10};
      // A bare spacer in a stack gets its length from stackSizes instead.
      case View::Kind::spacer: return {0, 0};
      // Each child is offered the full space, and the stack is as large as its widest and its
      // tallest child.
      case View::Kind::zstack: {
        Size s;
        for (const View& child : v.children) {
          const Size c = measure(child, child.modifiers.size(), proposal, inherited);
          s.width = std::max(s.width, c.width);
          s.height = std::max(s.height, c.height);
        }
        return s;
      }
      case View::Kind::vstack:
      case View::Kind::hstack: {
        const auto sizes = stackSizes(v, proposal, inherited);
        return stackSize(v, sizes);
      }
    }
    return {};
  }

  // These three map width and height to the stack's direction and back, so one layout routine
  // serves both kinds of stack.
  static double along(bool horizontal, Size s) { return horizontal ? s.width : s.height; }
  static double across(bool horizontal, Size s) { return horizontal ? s.height : s.width; }
  static Size make(bool horizontal, double axis, double cross) {
    return horizontal ? Size{axis, cross} : Size{cross, axis};
  }
  double spacingOf(const View& v) const { return v.spacing.value_or(defaultStackSpacing); }

  Size stackSize(const View& v, const std::vector<Size>& sizes) const {
    const bool horizontal = v.kind == View::Kind::hstack;
    // Gaps lie between children, one fewer than their number. The empty check comes first because
    // size() - 1 would wrap around at zero.
    double axis = sizes.empty() ? 0 : spacingOf(v) * static_cast<double>(sizes.size() - 1);
    double cross = 0;
    for (const Size& s : sizes) {
      axis += along(horizontal, s);
      cross = std::max(cross, across(horizontal, s));
    }
    return make(horizontal, axis, cross);
  }

  // The first pass: each child's size. Spacers keep their minimum length aside; the other
  // children are offered an equal share of what is left, the least flexible first, and the
  // spacers divide what the others did not take.
  std::vector<Size> stackSizes(const View& v, Size proposal, const Inherited& inherited) {
    const bool horizontal = v.kind == View::Kind::hstack;
    const std::size_t n = v.children.size();
    std::vector<Size> sizes(n);
    if (n == 0) return sizes;
    const double cross = across(horizontal, proposal);
    auto isSpacer = [&](std::size_t i) {
      // A spacer with modifiers, such as a frame, is measured like any other child.
      return v.children[i].kind == View::Kind::spacer && v.children[i].modifiers.empty();
    };
    double remaining = along(horizontal, proposal) - spacingOf(v) * static_cast<double>(n - 1);
    std::vector<std::size_t> order;
    std::vector<double> flexibility(n, 0);
    std::size_t spacers = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const View& child = v.children[i];
      if (isSpacer(i)) {
        ++spacers;
        remaining -= child.minLength.value_or(defaultSpacerMinLength);
        continue;
      }
      // Asking for the size at zero and at unlimited length shows how far a child can stretch. A
      // symbol answers the same twice and has flexibility 0; a bare shape answers 0 and 10.
      const double least =
          along(horizontal, measure(child, child.modifiers.size(), make(horizontal, 0, cross), inherited));
      const double most =
          along(horizontal, measure(child, child.modifiers.size(), make(horizontal, kInfinity, cross), inherited));
      flexibility[i] = most - least;
      order.push_back(i);
    }
    // Children of equal flexibility keep their declared order, so the result does not depend on
    // the sorting method.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return flexibility[a] < flexibility[b]; });
    std::size_t left = order.size();
    for (const std::size_t i : order) {
      const View& child = v.children[i];
      // Rigid children come first, and what they leave goes to the rest. With 100 for three
      // children the first is offered 33.3; if it takes 10, the second is offered 45, and if it
      // takes all of that the last gets 45.
      const double share = std::isfinite(remaining) ? std::max(0.0, remaining / static_cast<double>(left)) : kInfinity;
      sizes[i] = measure(child, child.modifiers.size(), make(horizontal, share, cross), inherited);
      if (std::isfinite(remaining)) remaining -= along(horizontal, sizes[i]);
      --left;
    }
    // With 40 left, two spacers with a minimum of 8 become 28 each. In an unbounded or overfull
    // stack they stay at their minimum.
    const double extra =
        std::isfinite(remaining) && spacers > 0 ? std::max(0.0, remaining) / static_cast<double>(spacers) : 0;
    for (std::size_t i = 0; i < n; ++i) {
      // A spacer has no extent across the stack, so it does not make it thicker.
      if (isSpacer(i)) sizes[i] = make(horizontal, v.children[i].minLength.value_or(defaultSpacerMinLength) + extra, 0);
    }
    return sizes;
  }

  // Sizes content to its own measure within `r` and centres it there. Backgrounds, overlays and
  // the children of a zstack are placed this way.
  void drawContent(const View& content, Rect r, const Inherited& inherited) {
    const Size s = measure(content, content.modifiers.size(), {r.width, r.height}, inherited);
    draw(content, content.modifiers.size(),
         {r.x + (r.width - s.width) / 2, r.y + (r.height - s.height) / 2, s.width, s.height}, inherited);
  }

  // Builds the attribute text for "fill" or "stroke". A gradient also writes a definition to
  // defs_, so each call with one adds a new definition.
  std::string paint(const std::string& attribute, const ShapeStyle& style, Rect) {
    switch (style.kind) {
      case ShapeStyle::Kind::color:
        return attribute + "=\"" + hex(rgbOf(style.color)) + "\" " + attribute + "-opacity=\"" +
               number(opacityOf(style.color)) + "\"";
      case ShapeStyle::Kind::hierarchical:
        return attribute + "=\"" + hex(primaryTextColor) + "\" " + attribute + "-opacity=\"" +
               number(hierarchyOpacity(style.level)) + "\"";
      case ShapeStyle::Kind::fill:
        return attribute + "=\"" + hex(systemFillColor) + "\" " + attribute + "-opacity=\"" +
               number(systemFillOpacity(style.level)) + "\"";
      case ShapeStyle::Kind::gradient: {
        const std::string id = "gradient" + std::to_string(nextId_++);
        const auto [x1, y1] = unitPoint(style.gradient.start);
        const auto [x2, y2] = unitPoint(style.gradient.end);
        // Without gradientUnits, SVG reads these coordinates as fractions of the painted element's
        // bounding box, which is why the rectangle parameter is not needed.
        defs_ += "<linearGradient id=\"" + id + "\" x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" +
                 number(x2) + "\" y2=\"" + number(y2) + "\">";
        const std::size_t n = style.gradient.colors.size();
        for (std::size_t i = 0; i < n; ++i) {
          const Color& c = style.gradient.colors[i];
          // Colours are spread evenly: three of them stand at 0, 0.5 and 1. A single colour stands
          // at 0, which avoids dividing by zero.
          defs_ += "<stop offset=\"" + number(n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0) +
                   "\" stop-color=\"" + hex(rgbOf(c)) + "\" stop-opacity=\"" + number(opacityOf(c)) + "\"/>";
        }
        defs_ += "</linearGradient>";
        return attribute + "=\"url(#" + id + ")\"";
      }
    }
    return attribute + "=\"none\"";
  }

  static std::string shapeElement(const Shape& shape, Rect r, const std::string& attributes) {
    const std::string tail = attributes.empty() ? "/>" : " " + attributes + "/>";
    switch (shape.kind) {
      case Shape::Kind::circle:
        // The largest circle that fits, centred along the longer side.
        return "<circle cx=\"" + number(r.x + r.width / 2) + "\" cy=\"" + number(r.y + r.height / 2) + "\" r=\"" +
               number(std::min(r.width, r.height) / 2) + "\"" + tail;
      case Shape::Kind::ellipse:
        return "<ellipse cx=\"" + number(r.x + r.width / 2) + "\" cy=\"" + number(r.y + r.height / 2) + "\" rx=\"" +
               number(r.width / 2) + "\" ry=\"" + number(r.height / 2) + "\"" + tail;
      case Shape::Kind::rectangle:
      case Shape::Kind::roundedRectangle:
      case Shape::Kind::capsule: {
        double radius = shape.kind == Shape::Kind::capsule            ? std::min(r.width, r.height) / 2
                        : shape.kind == Shape::Kind::roundedRectangle ? shape.cornerRadius
                                                                      : 0;
        // No radius exceeds half of either side: a corner radius of 20 in a rectangle of 100 by 30
        // becomes 15. SVG uses rx for the vertical radius too when ry is left out.
        radius = std::min({radius, r.width / 2, r.height / 2});
        return "<rect x=\"" + number(r.x) + "\" y=\"" + number(r.y) + "\" width=\"" + number(r.width) + "\" height=\"" +
               number(r.height) + "\"" + (radius > 0 ? " rx=\"" + number(radius) + "\"" : std::string()) + tail;
      }
    }
    return "";
  }

  std::string foregroundPaint(const Inherited& inherited, const std::string& attribute, Rect r) {
    return paint(attribute, inherited.foreground.value_or(ShapeStyle::hierarchical(Hierarchy::primary)), r);
  }

  // Draws the bare view into its final rectangle, once its modifiers have been dealt with.
  void drawNode(const View& v, Rect r, const Inherited& inherited) {
    switch (v.kind) {
      case View::Kind::text:
      case View::Kind::date: return drawText(shownText(v), r, inherited);
      case View::Kind::symbol: {
        // Glyph paths live in a 24-unit square, so the group is scaled by the side and centred in
        // the rectangle. A side of 23 gives 0.958.
        const double side = std::min(r.width, r.height);
        const double scale = side / 24;
        body_ += "<g transform=\"translate(" + number(r.x + (r.width - side) / 2) + " " +
                 number(r.y + (r.height - side) / 2) + ") scale(" + number(scale) + ")\">" +
                 symbolGlyph(v.text, foregroundPaint(inherited, "fill", r), foregroundPaint(inherited, "stroke", r)) +
                 "</g>";
        return;
      }
      case View::Kind::shape: {
        // The fill goes first so the stroke, which straddles the edge, stays visible over it.
        if (v.fill) body_ += shapeElement(v.shape, r, paint("fill", *v.fill, r));
        if (v.stroke) {
          body_ += shapeElement(v.shape, r,
                                "fill=\"none\" " + paint("stroke", v.stroke->style, r) + " stroke-width=\"" +
                                    number(v.stroke->lineWidth) +
                                    "\" stroke-linecap=\"butt\" stroke-linejoin=\"miter\" stroke-miterlimit=\"10\"");
        }
        // A shape with neither fill nor stroke takes the inherited foreground.
        if (!v.fill && !v.stroke) body_ += shapeElement(v.shape, r, foregroundPaint(inherited, "fill", r));
        return;
      }
      case View::Kind::gradient:
        body_ += shapeElement(Shape::rectangle(), r, paint("fill", ShapeStyle::of(v.gradient), r));
        return;
      case View::Kind::spacer: return;
      case View::Kind::zstack:
        // Later children are written later and so lie on top.
        for (const View& child : v.children) drawContent(child, r, inherited);
        return;
      case View::Kind::vstack:
      case View::Kind::hstack: {
        const bool horizontal = v.kind == View::Kind::hstack;
        // Shares out the space again from the rectangle actually granted, which can differ from
        // the proposal used when the parent measured the stack.
        const std::vector<Size> sizes = stackSizes(v, {r.width, r.height}, inherited);
        const Size total = stackSize(v, sizes);
        // Children that do not fill the rectangle are centred as a group along the stack.
        double position = horizontal ? r.x + (r.width - total.width) / 2 : r.y + (r.height - total.height) / 2;
        for (std::size_t i = 0; i < v.children.size(); ++i) {
          const Size s = sizes[i];
          // Room left across the stack: for a child 10 high in a row of 40 it is 30, so top starts
          // at 0, bottom at 30 and the other alignments at 15. It is negative for a child larger
          // than the stack.
          const double room = across(horizontal, {r.width, r.height}) - across(horizontal, s);
          const double start = horizontal ? r.y : r.x;
          const double crossAt = (v.alignment == Alignment::leading || v.alignment == Alignment::top) ? start
                                 : (v.alignment == Alignment::trailing || v.alignment == Alignment::bottom)
                                     ? start + room
                                     : start + room / 2;
          const Rect child =
              horizontal ? Rect{position, crossAt, s.width, s.height} : Rect{crossAt, position, s.width, s.height};
          draw(v.children[i], v.children[i].modifiers.size(), child, inherited);
          position += along(horizontal, s) + spacingOf(v);
        }
        return;
      }
    }
  }

  void drawText(const std::string& text, Rect r, const Inherited& inherited) {
    // The rectangle is often exactly as wide as the measured text. The small margin keeps rounding
    // from wrapping a word or shrinking the font in this second layout.
    const TextLayout t = layoutText(text, r.width + 0.001, inherited);
    const ResolvedFont font = resolve(inherited.font);
    const double lineHeight = t.fontSize * lineHeightFactor;
    const std::string family(font.monospaced ? monospacedFamily : proportionalFamily);
    const std::string weight = font.bold() ? "bold" : "normal";
    // Built once, so the lines and their strikethrough bars refer to the same gradient definition.
    const std::string colour = foregroundPaint(inherited, "fill", r);
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
      const double top = r.y + (r.height - t.height) / 2 + static_cast<double>(i) * lineHeight;
      // The glyph box is centred in its line and the baseline set at 0.8 of the font size below
      // the top of that box. With size 10 and a line height of 12, it lies 1 + 8 = 9 below the top
      // of the line.
      const double baseline = top + (lineHeight - t.fontSize) / 2 + t.fontSize * 0.8;
      // Whitespace is preserved because the measured width counts repeated spaces, which SVG would
      // otherwise collapse.
      body_ += "<text x=\"" + number(r.x) + "\" y=\"" + number(baseline) + "\" font-family=\"" + family +
               "\" font-size=\"" + number(t.fontSize) + "\" font-weight=\"" + weight + "\" " + colour +
               " xml:space=\"preserve\">" + escaped(t.lines[i]) + "</text>";
      if (inherited.strikethrough && !t.lines[i].empty()) {
        // The bar is one unit thick, centred 0.3 of the font size above the baseline, and as wide
        // as the line's own text.
        const double y = baseline - t.fontSize * 0.3;
        body_ += "<rect x=\"" + number(r.x) + "\" y=\"" + number(y - 0.5) + "\" width=\"" +
                 number(textWidth(t.lines[i], t.fontSize, font.bold(), font.monospaced)) + "\" height=\"1\" " + colour +
                 "/>";
      }
    }
  }

  // A reference, so the environment must outlive the renderer.
  const WidgetEnvironment& environment_;
  std::string defs_;
  std::string body_;
  // Shared by clip paths and gradients, whose ids must be unique within the document.
  int nextId_ = 0;
};

struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};

// On failure returns null and fills `message`; on success `message` is left alone. The text is
// copied before the GError that owns it is freed.
std::unique_ptr<RsvgHandle, GObjectDeleter> loadSVG(const std::string& svg, std::string& message) {
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), static_cast<gsize>(svg.size()), &error);
  if (handle == nullptr) {
    message = error != nullptr ? error->message : "unreadable SVG";
    if (error != nullptr) g_error_free(error);
  }
  return std::unique_ptr<RsvgHandle, GObjectDeleter>(handle);
}

// Cairo may deliver the PNG in several pieces, so each is appended to the string behind `closure`.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct PNGSource {
  const std::string* bytes;
  std::size_t offset = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<PNGSource*>(closure);
  // The offset stays within the size, so the subtraction cannot wrap. A request beyond the end
  // fails as a whole and copies nothing.
  if (source->bytes->size() - source->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(source->bytes->data() + source->offset, length, reinterpret_cast<char*>(data));
  source->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string renderSVG(const View& view, Size size, const WidgetEnvironment& environment) {
  Renderer renderer(environment);
  return renderer.document(view, size);
}

// Throws std::runtime_error if the SVG cannot be read, drawn or encoded. The size is multiplied by
// `scale` and rounded to whole pixels: 155 at 1.5 is 232.5 and gives 233.
std::string renderPNG(const std::string& svg, Size size, double scale) {
  std::string message;
  const auto handle = loadSVG(svg, message);
  if (!handle) throw std::runtime_error("cannot read the picture: " + message);
  const int width = static_cast<int>(std::lround(size.width * scale));
  const int height = static_cast<int>(std::lround(size.height * scale));
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  // The viewport spans the rounded pixel size, so librsvg does the scaling and the vector shapes
  // stay sharp.
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  GError* error = nullptr;
  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
    message = error != nullptr ? error->message : "drawing failed";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot draw the picture: " + message);
  }
  // Finishes pending drawing before the pixels are read.
  cairo_surface_flush(surface.get());
  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot encode the picture as PNG");
  }
  return png;
}

// Gives nullopt for text librsvg cannot parse and for a document whose size cannot be stated in
// pixels, such as one given in percentages.
std::optional<Size> svgDocumentSize(const std::string& svg) {
  std::string message;
  const auto handle = loadSVG(svg, message);
  if (!handle) return std::nullopt;
  double width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) return std::nullopt;
  return Size{width, height};
}

std::optional<std::pair<int, int>> pngPixelSize(const std::string& png) {
  PNGSource source{&png};
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png_stream(readBytes, &source), cairo_surface_destroy);
  // Cairo reports failure through an error surface and not a null pointer, so the status must be
  // checked before the size is read. The deleter handles both kinds.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return std::make_pair(cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get()));
}

}  // namespace platform::widgets

// Fontconfig, which librsvg reaches through Pango, keeps its configuration and font cache for
// the life of the process by design; the leak checker of sanitized builds would report them at
// every exit of a program that drew a text.
#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_WIDGETS_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The query has its own #if because a
// preprocessor without that feature test could not parse the call.
#define PLATFORM_WIDGETS_LEAK_CHECKED 1
#endif
#endif
#ifdef PLATFORM_WIDGETS_LEAK_CHECKED
// The leak checker finds these hooks by name, so the names and the C linkage must stay. The
// pattern covers leaks with that library in their allocation stack; others are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Keeps the list of matched suppressions out of the program's output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
