/*
 * Holds view dumps and ICU date texts to exact strings. Two tests build nested trees with chained
 * modifiers and compare the entire dump, so indentation, modifier order and number formatting are
 * checked together. The last calls the two formatters directly with instants derived from one
 * fixed noon, so no result depends on the system clock.
 */
#include "Platform/widgets/view_dump.h"

#include <gtest/gtest.h>

namespace platform::widgets {
namespace {

TEST(ViewDump, WritesEveryPropertyInOrderWithNestedContents) {
  // The dump must keep this chain's order, from font through padding. The background then ends the
  // line with a marker, and its contents go on the line beneath.
  const View pill = text("proof ready")
                        .font(Font::system(10, FontWeight::medium, FontDesign::monospaced))
                        .lineLimit(1)
                        .minimumScaleFactor(0.75)
                        .padding(Edges::horizontal, 6)
                        .background(shape(Shape::capsule()).filled(Color::named(Color::Name::white, 0.18)));
  // The nullopt spacing must dump as "default", not as a number. The date lies 730485 days of
  // 86400 seconds before 2001-01-01, which is midnight UTC on 0001-01-01.
  const View row = hstack(Alignment::center, std::nullopt,
                          {pill, spacer(),
                           dateText(support::Date::fromTimeIntervalSinceReferenceDate(-63113904000.0), DateStyle::time)
                               .foreground(Hierarchy::tertiary)});
  const WidgetEnvironment environment{WidgetFamily::systemMedium, {}, "en_US", "UTC"};
  // The expected literal is split before AM because a hex escape takes every hex digit that
  // follows, and the A would be read as part of it.
  EXPECT_EQ(dumpView(row, environment),
            "HStack alignment(center) spacing(default)\n"
            "  Text \"proof ready\" font(system 10 medium monospaced) lines 1 minScale 0.75 padding(horizontal 6) "
            "background\n"
            "    background: Capsule continuous fill(white 0.18)\n"
            "  Spacer minLength(default)\n"
            "  Date 0001-01-01T00:00:00Z style(time) text(\"12:00\xE2\x80\xAF"
            "AM\") foreground(tertiary)\n");
}

TEST(ViewDump, ShapesGradientsAndQuotedTexts) {
  const View tile =
      zstack(Alignment::center,
             {shape(Shape::roundedRectangle(12))
                  .filled(ShapeStyle::of(LinearGradient{{Color::rgb(0.97, 0.75, 0.56), Color::rgb(0.8, 0.89, 0.96)}}))
                  .overlay(shape(Shape::roundedRectangle(12))
                               .stroked(ShapeStyle::of(Color::named(Color::Name::white, 0.14)), 1)),
              text("say \"hi\"\n").font(Font::style(TextStyle::title2).bold()), symbol("waveform").offset(16, -18),
              dateText(support::Date(), DateStyle::relative).font(Font::style(TextStyle::caption2))})
          .frame(52, 52)
          .containerBackground(ShapeStyle::systemFill(Hierarchy::tertiary));
  // A default environment is enough here, since a relative date writes only its instant and style.
  // The stroke dumps its butt cap and miter limit though only a width was given.
  EXPECT_EQ(dumpView(tile, {}),
            "ZStack alignment(center) frame(52x52) containerBackground(fill tertiary)\n"
            "  RoundedRectangle radius(12) continuous fill(gradient from(top) to(bottom) stops(rgb(0.97 0.75 0.56), "
            "rgb(0.8 0.89 0.96))) overlay\n"
            "    overlay: RoundedRectangle radius(12) continuous stroke(white 0.14 width 1 butt miter 10)\n"
            "  Text \"say \\\"hi\\\"\\n\" font(title2 bold)\n"
            "  Image systemName(\"waveform\") offset(16 -18)\n"
            "  Date 2001-01-01T00:00:00Z style(relative) font(caption2)\n");
}

TEST(WidgetEnvironment, DateTextsFromICU) {
  const auto noon = *support::parseISO8601("2026-01-01T12:00:00Z");
  EXPECT_EQ(formatShortTime(noon, "en_US", "UTC"), "12:00\xE2\x80\xAFPM");
  // Tokyo is nine hours ahead, so noon UTC is 21:00 there.
  EXPECT_EQ(formatShortTime(noon, "en_US", "Asia/Tokyo"), "9:00\xE2\x80\xAFPM");
  EXPECT_EQ(formatShortTime(noon, "de_DE", "UTC"), "12:00");
  // An unknown zone must give the same text as UTC.
  EXPECT_EQ(formatShortTime(noon, "en_US", "Not/AZone"), "12:00\xE2\x80\xAFPM");
  EXPECT_EQ(formatRelativeTime(noon.addingTimeInterval(-3600), noon, "en_US"), "1 hr. ago");
  EXPECT_EQ(formatRelativeTime(noon.addingTimeInterval(300), noon, "en_US"), "in 5 min.");
}

}  // namespace
}  // namespace platform::widgets
