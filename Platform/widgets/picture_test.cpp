/*
 * Renders small view trees and checks the results as text and as numbers: which strings and
 * positions the SVG holds, what size the SVG and PNG readers report, and how many characters the
 * layout measured. The picture tests pass their trees to renderSVG with one fixed environment, and
 * the first also feeds that SVG to renderPNG. The work test reads the measuring counter before and
 * after a render and compares two text lengths, so it does not depend on timing. The last test
 * checks the advance tables directly.
 */
#include "Platform/widgets/picture.h"

#include <gtest/gtest.h>

#include "Platform/widgets/text_metrics.h"

namespace platform::widgets {
namespace {

// A fixed instant, locale and time zone keep the time text independent of the machine's clock and
// settings; noon UTC is what the 12:00 PM check relies on.
const WidgetEnvironment kEnvironment{WidgetFamily::systemMedium, *support::parseISO8601("2026-01-01T12:00:00Z"),
                                     "en_US", "UTC"};

// Mixes stacks, a gradient, a symbol, a date, a struck text, padding and a clip in one tree. The
// first text holds & and <, which must be escaped for the SVG to load as XML.
View sample() {
  return zstack(Alignment::center,
                {gradient(LinearGradient{{Color::rgb(0.96, 0.69, 0.47), Color::named(Color::Name::clear)},
                                         UnitPoint::topLeading,
                                         UnitPoint::bottomTrailing}),
                 vstack(Alignment::leading, 6,
                        {hstack(Alignment::center, std::nullopt,
                                {text("K & <f>").font(Font::system(13, FontWeight::bold)), spacer(),
                                 text("42%").font(Font::system(11, FontWeight::semibold, FontDesign::monospaced))}),
                         hstack(Alignment::center, 6,
                                {symbol("waveform").foreground(Color::named(Color::Name::cyan)),
                                 dateText(kEnvironment.now, DateStyle::time), text("struck").strikethrough(true)}),
                         spacer(0)})
                     .padding(12)})
      .clipShape(Shape::roundedRectangle(14));
}

TEST(Picture, SVGLoadsInLibrsvgAndPNGIsTwiceTheFamilySize) {
  for (const WidgetFamily family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
    const Size size = familySize(family);
    const std::string svg = renderSVG(sample(), size, kEnvironment);
    EXPECT_EQ(svgDocumentSize(svg), size);
    EXPECT_NE(svg.find("K &amp; &lt;f&gt;"), std::string::npos);
    // The three bytes are U+202F, the narrow no-break space between the time and PM in en_US; an
    // ordinary space would not match.
    EXPECT_NE(svg.find("12:00\xE2\x80\xAFPM"), std::string::npos);
    const auto pixels = pngPixelSize(renderPNG(svg, size, 2));
    // ASSERT ends the test when there is no size, because the next lines dereference it.
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->first, static_cast<int>(size.width * 2));
    EXPECT_EQ(pixels->second, static_cast<int>(size.height * 2));
    EXPECT_EQ(svg, renderSVG(sample(), size, kEnvironment));  // deterministic
  }
  EXPECT_FALSE(svgDocumentSize("no picture here"));
  EXPECT_THROW(renderPNG("not svg", {10, 10}, 2), std::runtime_error);
  EXPECT_FALSE(pngPixelSize("not png"));
}

TEST(Picture, SpacerPushesTheTrailingTextToTheEdge) {
  const View row = hstack(Alignment::center, std::nullopt, {text("a"), spacer(), text("b")});
  const std::string svg = renderSVG(row, {170, 170}, kEnvironment);
  // "b" ends at the right edge: its x is 170 minus its width.
  const std::string expected =
      "x=\"" + std::to_string(170 - textWidth("b", defaultFontSize, false, false)).substr(0, 7);
  // With three digits before the point, seven characters keep three decimals. The pattern has no
  // closing quote, so further digits in the SVG still match.
  EXPECT_NE(svg.find(expected), std::string::npos) << svg;
  EXPECT_NE(svg.find("<text x=\"0\""), std::string::npos) << svg;
}

TEST(Picture, LongTextsWrapScaleAndTruncateWithinTheirLines) {
  const std::string words = "one two three four five six seven eight nine ten eleven twelve";
  // At size 10 these words need far more than two lines of 60 points, so the text shrinks to its
  // limit, 10 * 0.9 = 9, and still has to be cut with an ellipsis.
  const std::string svg = renderSVG(
      text(words).font(Font::system(10)).lineLimit(2).minimumScaleFactor(0.9).frame(60, 40), {170, 170}, kEnvironment);
  std::size_t lines = 0;
  // Each line shown is one text element; searching from at + 1 steps past the match just counted.
  for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(svg.find("\xE2\x80\xA6</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("font-size=\"9\""), std::string::npos) << svg;
}

// Renders `view` and counts the characters measured while doing it.
std::pair<std::string, std::size_t> renderCounting(const View& view) {
  // The counter runs on for the whole thread and is not reset, so the work of one render is a
  // difference of two readings.
  const std::size_t before = testing::measuredCharacters();
  std::string svg = renderSVG(view, {170, 170}, kEnvironment);
  return {std::move(svg), testing::measuredCharacters() - before};
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Four times the text may take at most five times the measuring. Work that grew with the square of
// the length would take about sixteen times as much and fail.
TEST(Picture, TextLayoutWorkGrowsInProportionToTheText) {
  constexpr std::string_view kAcute = "\xCC\x81";  // a combining mark: it takes no room
  // One word: a letter wider than its line, then marks that all join the next line.
  const auto word = [&](std::size_t marks) { return text("W" + repeated(kAcute, marks)).frame(4, 40); };
  // Words of a letter and marks, wrapped to two lines, scaled down, then cut with an ellipsis.
  const auto words = [&](std::size_t count) {
    // Each word is 1 + 7 * 2 + 1 = 16 bytes, so 2,048 words make 32,768 bytes.
    return text(repeated("e" + repeated(kAcute, 7) + " ", count)).lineLimit(2).minimumScaleFactor(0.5).frame(60, 40);
  };

  const std::string marks = repeated(kAcute, 16'383);  // with the letter, 32 KB
  const auto [wordSVG, wordWork] = renderCounting(word(16'383));
  EXPECT_NE(wordSVG.find(">" + marks + "</text>"), std::string::npos);
  EXPECT_NE(wordSVG.find(">\xE2\x80\xA6</text>"), std::string::npos);  // the letter does not fit at all
  // The letter and 4,095 marks are 4,096 characters, a quarter of the 16,384 above.
  const auto [quarterSVG, quarterWork] = renderCounting(word(4'095));
  EXPECT_LE(wordWork, 5 * quarterWork) << quarterWork << " then " << wordWork;

  const auto [wordsSVG, wordsWork] = renderCounting(words(2'048));  // 32 KB
  std::size_t lines = 0;
  for (std::size_t at = wordsSVG.find("<text"); at != std::string::npos; at = wordsSVG.find("<text", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(wordsSVG.find("\xE2\x80\xA6</text>"), std::string::npos);
  const auto [fewerSVG, fewerWork] = renderCounting(words(512));
  EXPECT_EQ(fewerSVG, wordsSVG);  // the same two lines show
  EXPECT_LE(wordsWork, 5 * fewerWork) << fewerWork << " then " << wordsWork;
}

// At size 2048, the units per em, a width equals the advance in font units, so the table entries
// can be compared directly.
TEST(TextMetrics, AdvancesOfTheDejaVuFaces) {
  EXPECT_DOUBLE_EQ(textWidth("M", 2048, false, false), 1767);
  EXPECT_DOUBLE_EQ(textWidth("M", 2048, true, false), 2038);
  // The ellipsis counts 1233 here like the letters, although the proportional tables give it 2048.
  EXPECT_DOUBLE_EQ(textWidth("Mi\xE2\x80\xA6", 2048, false, true), 3 * 1233);
  EXPECT_DOUBLE_EQ(textWidth("\xE2\x80\xAF", 2048, false, false), 409);
  EXPECT_GT(textWidth("\xF0\x9F\x98\x80", 10, false, false), 0);
  EXPECT_DOUBLE_EQ(textWidth("", 10, false, false), 0);
}

}  // namespace
}  // namespace platform::widgets
