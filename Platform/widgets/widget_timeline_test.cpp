/*
 * Tests a widget configuration built around a provider with fixed answers, first by calling the
 * configuration's placeholder, snapshot and timeline functions directly, then by running the
 * command-line host over it. The provider marks its entries with different values and dates, so an
 * expected string shows which of its functions was asked. The host tests pass arguments as a
 * vector and check exit status, standard output and standard error. Only the render test writes
 * files, into a scratch directory.
 */
#include "Platform/widgets/widget_timeline.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/program_version.h"
#include "Platform/widgets/widget_host.h"

namespace platform::widgets {
namespace {

struct Entry {
  support::Date date;
  int value = 0;
};

// Calls its completions `calls` times.
struct CountingProvider {
  // Set by the test: 1 is the well-behaved case, while 0 and 2 break the rule that a completion
  // runs exactly once.
  int calls = 1;
  // The value -1 tells a placeholder apart from a snapshot, which starts at 0, and from a timeline
  // entry, which holds 7.
  Entry placeholder(const TimelineProviderContext&) const { return {support::Date(), -1}; }
  void getSnapshot(const TimelineProviderContext&, std::function<void(Entry)> completion) const {
    // The value is the number of the call, so a provider that completes once yields 0.
    for (int i = 0; i < calls; ++i) completion(Entry{support::Date::fromTimeIntervalSinceReferenceDate(5), i});
  }
  void getTimeline(const TimelineProviderContext&, std::function<void(Timeline<Entry>)> completion) const {
    for (int i = 0; i < calls; ++i) {
      completion(Timeline<Entry>{{Entry{support::Date(), 7}},
                                 TimelineReloadPolicy::after(support::Date::fromTimeIntervalSinceReferenceDate(30))});
    }
  }
};

WidgetConfiguration configured(int calls) {
  return staticConfiguration("Counting", CountingProvider{calls},
                             [](const Entry& e, const WidgetEnvironment& env) {
                               // Joining the value and the family shows that both the entry and
                               // the environment reached the view: placeholder in a medium widget
                               // gives "-1 systemMedium".
                               return text(std::to_string(e.value) + " " + std::string(familyName(env.family)));
                             },
                             "Counting", "Counts.", {WidgetFamily::systemSmall});
}

TEST(StaticConfiguration, HostsEntriesAndTheirViews) {
  const WidgetConfiguration config = configured(1);
  // The configuration lists only systemSmall, yet its content renders for the medium family too;
  // the family list is enforced by the host, which refuses systemLarge below.
  const WidgetEnvironment medium{WidgetFamily::systemMedium, {}, "en_US", "UTC"};
  EXPECT_EQ(config.placeholder({}).content(medium).text, "-1 systemMedium");
  const HostedEntry snapshot = config.snapshot({});
  EXPECT_EQ(snapshot.date.timeIntervalSinceReferenceDate(), 5);
  EXPECT_EQ(snapshot.content(medium).text, "0 systemMedium");
  const HostedTimeline timeline = config.timeline({});
  ASSERT_EQ(timeline.entries.size(), 1u);
  EXPECT_EQ(timeline.policy.kind, TimelineReloadPolicy::Kind::after);
  EXPECT_EQ(timeline.policy.date.timeIntervalSinceReferenceDate(), 30);
}

TEST(StaticConfiguration, CompletionMustRunExactlyOnceBeforeReturning) {
  // With 0 there is no entry to return; with 2 the first answer was usable, but the second call
  // still makes the whole request fail.
  for (const int calls : {0, 2}) {
    const WidgetConfiguration config = configured(calls);
    EXPECT_THROW(config.snapshot({}), std::logic_error) << calls;
    EXPECT_THROW(config.timeline({}), std::logic_error) << calls;
  }
}

TEST(WidgetHost, UsageErrorsAndListing) {
  const std::vector<WidgetConfiguration> widgets{configured(1)};
  // Each of these is refused for one reason: no command, no --out, a family the widget does not
  // list, a time that does not parse, and a kind no widget has.
  EXPECT_EQ(runWidgetHost(widgets, "host", {}).exitStatus, 64);
  EXPECT_EQ(runWidgetHost(widgets, "host", {"render"}).exitStatus, 64);
  EXPECT_EQ(runWidgetHost(widgets, "host", {"render", "--out", "/tmp", "--family", "systemLarge"}).exitStatus, 64);
  EXPECT_EQ(runWidgetHost(widgets, "host", {"render", "--out", "/tmp", "--now", "noon"}).exitStatus, 64);
  EXPECT_EQ(runWidgetHost(widgets, "host", {"render", "--out", "/tmp", "--kind", "Other"}).exitStatus, 64);
  const HostOutput list = runWidgetHost(widgets, "host", {"list"});
  EXPECT_EQ(list.exitStatus, 0);
  EXPECT_EQ(list.standardOutput, "Counting\tCounting\tCounts.\tsystemSmall\n");
}

// --help answers for the program and for each command, --version for the program; options are
// named as options wherever they are not taken.
TEST(WidgetHost, HelpVersionAndUnknownOptions) {
  const std::vector<WidgetConfiguration> widgets{configured(1)};
  struct Case {
    // Must not be empty, because the loop below names the case by its last argument.
    std::vector<std::string> arguments;
    int status;
    // Both texts are compared as beginnings only, so an empty one matches anything; the loop
    // therefore checks separately that the stream a case does not use is empty.
    std::string outputStart;
    std::string errorStart;
  };
  // The rows also fix which rule wins. An unknown option beats --help and --version even when it
  // comes after them, while --help beats a bad --mode value and an output directory that does not
  // exist. For "--frobnicate=x" the message names the option without its value.
  const Case cases[] = {
      {{"--help"}, 0, "usage: host list\n       host render --out DIR", ""},
      {{"-h"}, 0, "usage: host list\n", ""},
      {{"--version"}, 0, process::versionLine("host") + "\n", ""},
      {{"render", "--help"}, 0, "usage: host render --out DIR", ""},
      {{"render", "--out", "/nonexistent", "-h"}, 0, "usage: host render --out DIR", ""},
      {{"list", "--help"}, 0, "usage: host list\n\nPrints each widget", ""},
      {{"--frobnicate"}, 64, "", "host: unknown option \"--frobnicate\"\nusage: host list\n"},
      {{"--version", "--frobnicate"}, 64, "", "host: unknown option \"--frobnicate\"\n"},
      {{"render", "--out", "/tmp", "--frobnicate", "x"}, 64, "", "host: unknown option \"--frobnicate\"\n"},
      {{"render", "--frobnicate"}, 64, "", "host: unknown option \"--frobnicate\"\n"},
      {{"render", "--out", "/tmp", "--frobnicate=x"}, 64, "", "host: unknown option \"--frobnicate\"\n"},
      {{"render", "--out"}, 64, "", "host: --out needs a value\n"},
      {{"render", "--help", "--frobnicate"}, 64, "", "host: unknown option \"--frobnicate\"\n"},
      {{"render", "--mode", "sometimes", "--help"}, 0, "usage: host render --out DIR", ""},
      {{"list", "--frobnicate"}, 64, "", "host: unknown option \"--frobnicate\"\n"},
      {{"list", "--help", "--frobnicate"}, 64, "", "host: unknown option \"--frobnicate\"\n"},
      {{"list", "x"}, 64, "", "host: unexpected argument \"x\"\n"},
      {{"render", "--out", "/tmp", "stray"}, 64, "", "host: unexpected argument \"stray\"\n"},
      {{"frobnicate"}, 64, "", "host: unknown command \"frobnicate\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const HostOutput out = runWidgetHost(widgets, "host", c.arguments);
    EXPECT_EQ(out.exitStatus, c.status) << out.standardError;
    // When the output is shorter than the expected beginning, substr returns all of it and the
    // comparison fails, as it should.
    EXPECT_EQ(out.standardOutput.substr(0, c.outputStart.size()), c.outputStart) << out.standardOutput;
    EXPECT_EQ(out.standardError.substr(0, c.errorStart.size()), c.errorStart) << out.standardError;
    if (c.status == 0) {
      EXPECT_EQ(out.standardError, "");
    } else {
      EXPECT_EQ(out.standardOutput, "");
    }
  }
}

TEST(WidgetHost, RenderWritesTextPictureAndPNGForEachEntry) {
  const std::vector<WidgetConfiguration> widgets{configured(1)};
  platform::fs::testing::ScratchDir out;
  const HostOutput timeline =
      runWidgetHost(widgets, "host", {"render", "--out", out.path(), "--now=2026-01-01T12:00:00Z"});
  ASSERT_EQ(timeline.exitStatus, 0) << timeline.standardError;
  // A default Date is the reference date, 2001-01-01T00:00:00Z, and the policy's 30 seconds are
  // counted from there; the time given with --now does not show in this line.
  EXPECT_EQ(timeline.standardOutput, "Counting.systemSmall entry 2001-01-01T00:00:00Z reload 2001-01-01T00:00:30Z\n");
  for (const char* suffix : {".txt", ".svg", ".png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(out / (std::string("Counting.systemSmall") + suffix))) << suffix;
  }
  const HostOutput snapshot = runWidgetHost(widgets, "host", {"render", "--out", out.path(), "--mode", "snapshot"});
  // A snapshot is a single entry without a reload policy, so its line has no reload part; the
  // entry's date is 5 seconds after the reference date.
  EXPECT_EQ(snapshot.standardOutput, "Counting.systemSmall entry 2001-01-01T00:00:05Z\n");
  // The arguments are well formed and only the writing fails, hence status 1 and not the 64 of a
  // usage error.
  const HostOutput missing = runWidgetHost(widgets, "host", {"render", "--out", out / "missing"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.standardError.find("host: cannot write " + out / "missing"), std::string::npos)
      << missing.standardError;
  // Clears the fixed clock, so that a time set for a render does not carry over into later tests
  // of the same process.
  fixWidgetClock(std::nullopt);
}

}  // namespace
}  // namespace platform::widgets
