/*
 * Turns the stored snapshot into a timeline entry and draws that entry as a view tree. The
 * provider loads a snapshot and hands over one entry with a reload time; the configuration then
 * calls the entry view with that entry and the family, which picks a layout and lays it over the
 * background. The layouts hold no rules about content: they ask the text and colour functions,
 * which depend on nothing but the snapshot passed in. No state is kept between calls, so a change
 * shows up only once a new snapshot is loaded.
 */
#include "Pellory/desktop_widget.h"

#include "Pellory/widget_loaders.h"
#include "Support/text/word_capitalization.h"

namespace pellory {

namespace w = platform::widgets;
using w::Alignment;
using w::Color;
using w::Edges;
using w::Font;
using w::FontDesign;
using w::FontWeight;
using w::Hierarchy;
using w::Shape;
using w::View;

namespace {

Color white(double opacity) { return Color::named(Color::Name::white, opacity); }
Color black(double opacity) { return Color::named(Color::Name::black, opacity); }

// Gives both provider callbacks an entry even when the loader yields nothing: the offline snapshot
// then stands in, so the views need no case for absent data. The date is the time of this call,
// not the time the snapshot was written.
KivoWidgetEntry currentEntry() {
  return KivoWidgetEntry{w::widgetNow(), loadWidgetSnapshot().value_or(kivo::KivoWidgetSnapshot::offlineSnapshot())};
}

// The family's value: small or any other.
double bySize(bool small, double smallValue, double otherValue) { return small ? smallValue : otherValue; }

// The spacer between the two texts pushes the percentage to the trailing edge. Only the name is
// held to one line.
View header(bool small, const kivo::KivoWidgetSnapshot& snapshot) {
  return w::hstack(
      Alignment::center, std::nullopt,
      {
          w::text("Kivo").font(Font::system(bySize(small, 12, 13), FontWeight::bold, FontDesign::rounded)).lineLimit(1),
          w::spacer(),
          w::text(heartbeatText(snapshot))
              .font(Font::system(bySize(small, 10, 11), FontWeight::semibold, FontDesign::monospaced))
              .foreground(Hierarchy::secondary),
      });
}

// The dot's size is used for both width and height, which keeps the circle round: 7 by 7 in the
// small family, 8 by 8 otherwise. Both texts may shrink to 0.75 of their size before they are cut,
// so a long state at size 10 can go down to 7.5.
View statusRow(bool small, const kivo::KivoWidgetSnapshot& snapshot) {
  const double dot = bySize(small, 7, 8);
  return w::hstack(Alignment::center, bySize(small, 6, 8),
                   {w::shape(Shape::circle()).filled(statusDotColor(snapshot)).frame(dot, dot),
                    w::text(statusWord(snapshot))
                        .font(Font::system(bySize(small, 10, 11), FontWeight::semibold, FontDesign::monospaced))
                        .lineLimit(1)
                        .minimumScaleFactor(0.75),
                    small ? w::spacer(0) : w::spacer(),
                    w::text("One room")
                        .font(small ? Font::system(9, FontWeight::medium, FontDesign::monospaced) : Font::system(10))
                        .foreground(Hierarchy::secondary)
                        .lineLimit(1)
                        .minimumScaleFactor(0.75)});
}

// Padding comes before the background so that the capsule surrounds the padded text. In the small
// family it adds 10 to the width and 4 to the height; set after the background, it would leave the
// capsule tight around the letters.
View pill(bool small, const kivo::KivoWidgetSnapshot& snapshot) {
  return w::text(pillText(snapshot))
      .font(Font::system(bySize(small, 9, 10), FontWeight::medium, FontDesign::monospaced))
      .lineLimit(1)
      .minimumScaleFactor(0.75)
      .padding(Edges::horizontal, bySize(small, 5, 6))
      .padding(Edges::vertical, bySize(small, 2, 3))
      .background(w::shape(Shape::capsule()).filled(white(0.18)));
}

// Fill and outline are separate shapes and must keep the same corner radius, or the outline would
// leave the edge of the fill.
View textBoxBackground() {
  return w::shape(Shape::roundedRectangle(10))
      .filled(white(0.08))
      .overlay(w::shape(Shape::roundedRectangle(10)).stroked(w::ShapeStyle::of(white(0.08)), 1));
}

// Shows the headline but not the detail text, so in this family a pending approval is visible only
// in the pill. The text box is widened before its padding and background are added, which makes
// the box fill the room beside the 52 by 52 tile. The bare spacer takes up the spare height and
// holds the last row at the bottom.
View smallLayout(const KivoWidgetEntry& entry) {
  const auto& s = entry.snapshot;
  return w::vstack(Alignment::leading, 6,
                   {header(true, s), statusRow(true, s),
                    w::hstack(Alignment::top, 8,
                              {kivoWidgetKivoTile(s).frame(52, 52), w::text(headlineText(s))
                                                                        .font(Font::system(10))
                                                                        .foreground(Hierarchy::secondary)
                                                                        .lineLimit(4)
                                                                        .minimumScaleFactor(0.82)
                                                                        .frameMaxWidth(Alignment::leading)
                                                                        .padding(Edges::horizontal, 8)
                                                                        .padding(Edges::vertical, 6)
                                                                        .background(textBoxBackground())}),
                    w::spacer(0),
                    w::hstack(Alignment::center, std::nullopt,
                              {pill(true, s), w::spacer(0),
                               w::text("One room")
                                   .font(Font::system(9, FontWeight::medium, FontDesign::monospaced))
                                   .foreground(Hierarchy::secondary)
                                   .lineLimit(1)})});
}

// The headline sets no colour of its own and takes the secondary one from the group around it,
// while the detail text sets tertiary itself. The time in the last row is the snapshot's own
// update time, not the entry's date, so it tells how old the data is rather than when the widget
// was drawn.
View mediumLayout(const KivoWidgetEntry& entry) {
  const auto& s = entry.snapshot;
  return w::vstack(
      Alignment::leading, 8,
      {w::hstack(Alignment::top, 10,
                 {w::vstack(Alignment::leading, 8, {header(false, s), statusRow(false, s)}),
                  kivoWidgetKivoTile(s).frame(68, 68)}),
       w::vstack(Alignment::leading, 4,
                 {w::text(headlineText(s)).font(Font::system(11, FontWeight::semibold)).lineLimit(2),
                  w::text(detailText(s)).font(Font::system(10)).foreground(Hierarchy::tertiary).lineLimit(2)})
           .font(Font::system(11))
           .foreground(Hierarchy::secondary)
           .lineLimit(3)
           .minimumScaleFactor(0.85)
           .padding(Edges::horizontal, 9)
           .padding(Edges::vertical, 7)
           .background(textBoxBackground()),
       w::spacer(0),
       w::hstack(Alignment::center, std::nullopt,
                 {pill(false, s), w::spacer(),
                  w::dateText(s.updatedAt, w::DateStyle::time)
                      .font(Font::system(10, FontWeight::regular, FontDesign::monospaced))
                      .foreground(Hierarchy::tertiary)
                      .lineLimit(1)})});
}

}  // namespace

// Reads nothing from the store: the fixed loading snapshot is enough to draw with before real data
// is asked for.
KivoWidgetEntry KivoWidgetProvider::placeholder(const w::TimelineProviderContext&) const {
  return KivoWidgetEntry{w::widgetNow(), kivo::KivoWidgetSnapshot::loadingSnapshot()};
}

// Calls the completion once, before returning.
void KivoWidgetProvider::getSnapshot(const w::TimelineProviderContext&,
                                     std::function<void(KivoWidgetEntry)> completion) const {
  completion(currentEntry());
}

void KivoWidgetProvider::getTimeline(const w::TimelineProviderContext&,
                                     std::function<void(w::Timeline<KivoWidgetEntry>)> completion) const {
  KivoWidgetEntry entry = currentEntry();
  // Has to be worked out before the entry is moved into the timeline. The initialiser below runs
  // left to right, so reading the date there would read a moved-from entry. An entry dated
  // 12:00:00 asks for its reload at 12:00:30.
  const support::Date reload = entry.date.addingTimeInterval(reloadInterval);
  completion(w::Timeline<KivoWidgetEntry>{{std::move(entry)}, w::TimelineReloadPolicy::after(reload)});
}

// The first text that isn't empty wins, in the order mission, bubble, screen summary. The last is
// returned unchecked, so the result is empty when all three are.
std::string headlineText(const kivo::KivoWidgetSnapshot& s) {
  if (!s.activeMission.empty()) return s.activeMission;
  if (!s.bubbleText.empty()) return s.bubbleText;
  return s.screenWatchSummary;
}

// A pending approval changes the order of sources: proof and nudge are passed over even when set,
// and the result is never empty. With a count of 2 and an empty next action, the fixed sentence is
// shown. Below 1, which takes in negative counts, proof comes first, then the nudge, then the next
// action, which may be empty.
std::string detailText(const kivo::KivoWidgetSnapshot& s) {
  if (s.pendingApprovalCount < 1) {
    if (!s.latestProof.empty()) return "Proof: " + s.latestProof;
    if (!s.calendarNudge.empty()) return s.calendarNudge;
    return s.nextAction;
  }
  if (!s.nextAction.empty()) return s.nextAction;
  return "Approval waiting in Work.";
}

// Pending approvals hide the focus state. A count of 0 or -1 shows the focus state, or the fixed
// text if that is empty.
std::string pillText(const kivo::KivoWidgetSnapshot& s) {
  if (s.pendingApprovalCount < 1) return s.focusState.empty() ? "proof ready" : s.focusState;
  return std::to_string(s.pendingApprovalCount) + " approval";
}

// The order of the tests sets the priority: offline beats both flags, and listening beats
// thinking. States are compared exactly, so "Offline" with a capital would fall through to the
// flags.
Color statusDotColor(const kivo::KivoWidgetSnapshot& s) {
  if (s.state == "offline") return Color::named(Color::Name::gray);
  if (s.isListening) return Color::named(Color::Name::cyan);
  if (s.isThinking) return Color::named(Color::Name::yellow);
  return Color::named(Color::Name::green);
}

// Here the flags come before the state, unlike in the dot's colour. An offline snapshot that is
// also thinking has a yellow body next to a grey dot. Offline without flags has no case of its own
// and ends at blue, as does any state not named here.
Color figureBodyColor(const kivo::KivoWidgetSnapshot& s) {
  if (s.isListening) return Color::named(Color::Name::cyan, 0.85);
  if (s.isThinking) return Color::named(Color::Name::yellow, 0.82);
  if (s.state == "speaking") return Color::named(Color::Name::orange, 0.85);
  if (s.state == "idle") return Color::named(Color::Name::green, 0.70);
  return Color::named(Color::Name::blue, 0.70);
}

// For display only: the colour functions compare the raw state, so this result must not be fed
// back to them.
std::string statusWord(const kivo::KivoWidgetSnapshot& s) { return support::text::capitalizedWords(s.state); }

std::string heartbeatText(const kivo::KivoWidgetSnapshot& s) { return std::to_string(s.heartbeatPercent) + "%"; }

// Every family but the small one gets the medium layout, including any family added to the
// configuration later. The padding belongs to the layout and not to the stack, so the background
// still reaches the edges.
View kivoDesktopWidgetEntryView(w::WidgetFamily family, const KivoWidgetEntry& entry) {
  const bool small = family == w::WidgetFamily::systemSmall;
  return w::zstack(Alignment::center, {kivoWidgetBackgroundView(),
                                       (small ? smallLayout(entry) : mediumLayout(entry)).padding(small ? 10 : 12)});
}

View kivoWidgetKivoTile(const kivo::KivoWidgetSnapshot& s) {
  // Layers are drawn in vector order, from back to front: card, shadow, figure. The card has no
  // size and takes the caller's frame, while the figure's sizes are fixed, so a larger tile only
  // adds margin. Head, gap and body make 20 + 1 + 19 = 40; centred and moved up by 2, the figure
  // ends 18 below the centre, just where the shadow's centre lies. Change one of these numbers and
  // the others must follow.
  std::vector<View> layers = {
      w::shape(Shape::roundedRectangle(12))
          .filled(w::ShapeStyle::of(w::LinearGradient{
              {Color::rgb(0.97, 0.75, 0.56), Color::rgb(0.80, 0.89, 0.96)}, w::UnitPoint::top, w::UnitPoint::bottom}))
          .overlay(w::shape(Shape::roundedRectangle(12)).stroked(w::ShapeStyle::of(white(0.14)), 1)),
      w::shape(Shape::ellipse()).filled(black(0.20)).frame(34, 9).offset(0, 18),
      w::vstack(
          Alignment::center, 1,
          {w::zstack(Alignment::center, {w::shape(Shape::circle()).filled(Color::rgb(0.99, 0.86, 0.72)).frame(20, 20),
                                         w::hstack(Alignment::center, 5,
                                                   {w::shape(Shape::circle()).filled(black(0.85)).frame(2.2, 2.2),
                                                    w::shape(Shape::circle()).filled(black(0.85)).frame(2.2, 2.2)})
                                             .offset(0, -1)}),
           w::shape(Shape::roundedRectangle(5))
               .filled(figureBodyColor(s))
               .overlay(w::shape(Shape::roundedRectangle(5)).stroked(w::ShapeStyle::of(white(0.10)), 1))
               .frame(22, 19)})
          .offset(0, -2),
  };
  // Added last so that it lies over the figure. Symbol and colour both test the listening flag,
  // which keeps them in step when both flags are set.
  if (s.isListening || s.isThinking) {
    layers.push_back(w::symbol(s.isListening ? "waveform" : "brain.head.profile")
                         .font(Font::system(8, FontWeight::bold))
                         .foreground(Color::named(s.isListening ? Color::Name::cyan : Color::Name::yellow))
                         .padding(4)
                         .background(w::shape(Shape::capsule()).filled(black(0.28)))
                         .overlay(w::shape(Shape::capsule()).stroked(w::ShapeStyle::of(white(0.08)), 1))
                         .offset(16, -18));
  }
  return w::zstack(Alignment::center, std::move(layers));
}

View kivoWidgetBackgroundView() {
  // Five lines of height 1 with gaps of 7 make a block 5 + 28 = 33 high, later moved up by 10 from
  // the centre.
  std::vector<View> scanLines;
  for (int index = 0; index < 5; ++index) {
    scanLines.push_back(w::shape(Shape::rectangle()).filled(white(0.035)).frameHeight(1));
  }
  // Drawn back to front, with the clip on the whole stack so that every layer gets the rounded
  // corners. The dark band covers 22 to 64 below the centre and the green ellipse 19 to 77, so
  // whatever passes the widget's lower edge is cut there.
  return w::zstack(
             Alignment::center,
             {w::gradient(w::LinearGradient{{Color::rgb(0.96, 0.69, 0.47), Color::rgb(0.74, 0.86, 0.95)},
                                            w::UnitPoint::topLeading,
                                            w::UnitPoint::bottomTrailing}),
              w::gradient(w::LinearGradient{{white(0.10), Color::named(Color::Name::clear), black(0.10)},
                                            w::UnitPoint::topLeading,
                                            w::UnitPoint::bottomTrailing}),
              w::vstack(Alignment::center, 7, std::move(scanLines)).padding(Edges::horizontal, 14).offset(0, -10),
              w::shape(Shape::rectangle()).filled(black(0.16)).frameHeight(42).offset(0, 43),
              w::shape(Shape::ellipse()).filled(Color::named(Color::Name::green, 0.26)).frame(170, 58).offset(0, 48)})
      .clipShape(Shape::roundedRectangle(14));
}

// The family is read from the environment when the view is built and isn't stored in the entry, so
// one timeline serves both sizes.
w::WidgetConfiguration KivoDesktopWidget::body() const {
  return w::staticConfiguration(kind, KivoWidgetProvider{},
                                [](const KivoWidgetEntry& entry, const w::WidgetEnvironment& environment) {
                                  return kivoDesktopWidgetEntryView(environment.family, entry);
                                },
                                "Korvane", "A desktop widget that mirrors your main Kivo's status.",
                                {w::WidgetFamily::systemSmall, w::WidgetFamily::systemMedium});
}

}  // namespace pellory
