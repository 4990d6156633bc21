// The bundle as the widget host sees it: its listing, each timeline's reload and the whole dumps
// of the views (goldens in testdata/golden; KIVO_UPDATE_GOLDENS=1 rewrites them).
#include "Pellory/widget_bundle.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KivoProtocol/widgets/widget_items.h"
#include "Pellory/widget_test_fixture.h"
#include "Platform/widgets/view_dump.h"
#include "Platform/widgets/widget_host.h"

namespace pellory {
namespace {

namespace w = platform::widgets;

// Without KIVO_SOURCE_DIR the path is relative to the working directory, so the tests must then
// run from the source root.
std::string goldenPath(const std::string& name) {
  const char* source = std::getenv("KIVO_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/Pellory/testdata/golden/" + name;
}

// An update run writes the file and then still compares against it. Both streams are binary, so
// line endings count as well.
void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = goldenPath(name);
  if (const char* update = std::getenv("KIVO_UPDATE_GOLDENS"); update != nullptr && *update == '1') {
    // The temporary stream closes at the end of this statement, which puts the text in the file
    // before it is read back below.
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion leaves only this helper, so the calling test goes on to its next golden.
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

class WidgetBundleTest : public testing::WidgetDefaultsFixture {
 protected:
  // The reference points into widgets_ and lasts as long as the fixture. An unknown kind throws,
  // which fails the test that asked for it.
  const w::WidgetConfiguration& widget(const std::string& kind) {
    for (const auto& config : widgets_) {
      if (config.kind == kind) return config;
    }
    throw std::runtime_error("no widget " + kind);
  }
  // The view is built and dumped with one environment, pinned to the fixture's now(), en_US and
  // UTC, so the machine's locale and time zone stay out of the goldens.
  std::string dump(const w::HostedEntry& entry, w::WidgetFamily family) {
    const w::WidgetEnvironment environment{family, now(), "en_US", "UTC"};
    return w::dumpView(entry.content(environment), environment);
  }
  std::vector<w::WidgetConfiguration> widgets_ = KivoWidgetBundle{}.body();
};

TEST_F(WidgetBundleTest, ListsTheFourWidgetsInBundleOrder) {
  const w::HostOutput list = w::runWidgetHost(widgets_, "pellory", {"list"});
  EXPECT_EQ(list.exitStatus, 0);
  expectGolden("list.txt", list.standardOutput);
}

TEST_F(WidgetBundleTest, TimelinesReloadAfterTheirIntervals) {
  const std::pair<const char*, double> cases[] = {
      {"KivoDesktopWidget", 30}, {"MemoryWidget", 300}, {"TasksWidget", 180}, {"FocusWidget", 60}};
  for (const auto& [kind, seconds] : cases) {
    const w::HostedTimeline timeline = widget(kind).timeline({});
    // Fatal, because the checks below index the first entry.
    ASSERT_EQ(timeline.entries.size(), 1u) << kind;
    EXPECT_EQ(timeline.entries[0].date, now()) << kind;
    EXPECT_EQ(timeline.policy.kind, w::TimelineReloadPolicy::Kind::after) << kind;
    EXPECT_EQ(timeline.policy.date, now().addingTimeInterval(seconds)) << kind;
  }
}

// Nothing is stored at first, so these dumps show the fallbacks. The inactive focus golden has to
// be taken before the active state is stored, since the next timeline call reads that new value.
// Welcome items get random identifiers at each load; the goldens can match only because the dump
// leaves them out.
TEST_F(WidgetBundleTest, WholeDumpGoldens) {
  using F = w::WidgetFamily;
  expectGolden("desktop_offline_medium.txt", dump(widget("KivoDesktopWidget").snapshot({}), F::systemMedium));
  expectGolden("desktop_placeholder_small.txt", dump(widget("KivoDesktopWidget").placeholder({}), F::systemSmall));
  expectGolden("memory_welcome.txt", dump(widget("MemoryWidget").timeline({}).entries[0], F::systemSmall));
  expectGolden("tasks_welcome.txt", dump(widget("TasksWidget").timeline({}).entries[0], F::systemSmall));
  expectGolden("focus_inactive.txt", dump(widget("FocusWidget").timeline({}).entries[0], F::systemSmall));
  storeData(kivo::focusWidgetKey, R"({"isActive":true,"duration":5400,"sessionName":"Deep work"})");
  expectGolden("focus_active.txt", dump(widget("FocusWidget").timeline({}).entries[0], F::systemMedium));
}

TEST_F(WidgetBundleTest, SameLayoutInBothFamiliesExceptTheDesktop) {
  for (const char* kind : {"MemoryWidget", "TasksWidget", "FocusWidget"}) {
    // One entry is dumped twice, so the family is the only thing that differs. The desktop widget
    // below is the counter-check that the family does reach the view.
    const w::HostedEntry entry = widget(kind).placeholder({});
    EXPECT_EQ(dump(entry, w::WidgetFamily::systemSmall), dump(entry, w::WidgetFamily::systemMedium)) << kind;
  }
  const w::HostedEntry desktop = widget("KivoDesktopWidget").placeholder({});
  EXPECT_NE(dump(desktop, w::WidgetFamily::systemSmall), dump(desktop, w::WidgetFamily::systemMedium));
}

}  // namespace
}  // namespace pellory
