// The desktop widget: the companion's status from the stored snapshot, in the small and the
// medium family, with a drawn figure and background. The texts, colours and symbols it shows are
// worked out from the snapshot by the functions below; the timeline asks for a reload after 30 s.
#pragma once

#include <functional>
#include <string>

#include "KivoProtocol/widgets/widget_snapshot.h"
#include "Platform/widgets/view.h"
#include "Platform/widgets/widget_timeline.h"

namespace pellory {

struct KivoWidgetEntry {
  support::Date date;
  kivo::KivoWidgetSnapshot snapshot;
};

struct KivoWidgetProvider {
  static constexpr double reloadInterval = 30;
  KivoWidgetEntry placeholder(const platform::widgets::TimelineProviderContext& context) const;
  void getSnapshot(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(KivoWidgetEntry)> completion) const;
  void getTimeline(const platform::widgets::TimelineProviderContext& context,
                   std::function<void(platform::widgets::Timeline<KivoWidgetEntry>)> completion) const;
};

std::string headlineText(const kivo::KivoWidgetSnapshot& snapshot);
std::string detailText(const kivo::KivoWidgetSnapshot& snapshot);
std::string pillText(const kivo::KivoWidgetSnapshot& snapshot);
platform::widgets::Color statusDotColor(const kivo::KivoWidgetSnapshot& snapshot);
platform::widgets::Color figureBodyColor(const kivo::KivoWidgetSnapshot& snapshot);
std::string statusWord(const kivo::KivoWidgetSnapshot& snapshot);     // capitalised word by word
std::string heartbeatText(const kivo::KivoWidgetSnapshot& snapshot);  // "42%", "-3%"

platform::widgets::View kivoDesktopWidgetEntryView(platform::widgets::WidgetFamily family,
                                                   const KivoWidgetEntry& entry);
platform::widgets::View kivoWidgetKivoTile(const kivo::KivoWidgetSnapshot& snapshot);
platform::widgets::View kivoWidgetBackgroundView();

struct KivoDesktopWidget {
  std::string kind = "KivoDesktopWidget";
  platform::widgets::WidgetConfiguration body() const;
};

}  // namespace pellory
