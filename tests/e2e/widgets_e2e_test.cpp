// The widgets as a person runs them: `korvane widgets publish` stores sample values, the signed
// `pellory` of the bundle renders every widget and family from them, and with nothing published
// it renders the fallbacks. Dumps are compared with goldens (KIVO_UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/widgets/picture.h"
#include "Platform/widgets/widget_style.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;
namespace w = platform::widgets;

// A fixed time keeps entries, reload times and dumps equal from run to run, whatever the clock
// says.
constexpr const char* kNow = "2026-01-01T12:00:00Z";
// These names are also the first part of the rendered file names, so a change here must match the
// renderer's output and the golden files.
const char* const kKinds[] = {"KivoDesktopWidget", "MemoryWidget", "TasksWidget", "FocusWidget"};

// Without the variable, paths are relative to the current directory, so the test then has to start
// in the source root.
std::string sourceDir() {
  const char* source = std::getenv("KIVO_SOURCE_DIR");
  return source != nullptr ? source : ".";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Update mode writes the golden and then still compares, so a failed write shows up as a failure.
// Only the first character of the variable is tested, so "10" also updates. The ASSERT leaves just
// this helper, and the caller goes on with its next golden.
void expectGolden(const std::string& golden, const std::string& actual) {
  if (const char* update = std::getenv("KIVO_UPDATE_GOLDENS"); update != nullptr && *update == '1') {
    std::ofstream(golden, std::ios::binary) << actual;
  }
  ASSERT_TRUE(stdfs::exists(golden)) << golden;
  EXPECT_EQ(actual, readFile(golden)) << golden;
}

// Renders every widget's timeline into `out` and checks the three files of each widget and family.
void renderAll(const KorvaneSession& session, const std::string& out) {
  stdfs::create_directories(out);
  // Time, zone and locale are all passed explicitly because each can alter the rendered text, and
  // the goldens must not depend on the machine's settings.
  const KorvaneRun render =
      session.runProgram(KorvaneSession::pelloryExecutable(),
                         {"render", "--out", out, "--now", kNow, "--time-zone", "UTC", "--locale", "en_US"});
  // A failed render returns from this helper only; the calling test continues and then fails on
  // the absent files.
  ASSERT_EQ(render.exitStatus, 0) << render.standardError;
  // The reload time must lie 30 seconds after the entry: 12:00:00 gives 12:00:30.
  EXPECT_NE(render.standardOutput.find("KivoDesktopWidget.systemMedium entry 2026-01-01T12:00:00Z reload "
                                       "2026-01-01T12:00:30Z\n"),
            std::string::npos)
      << render.standardOutput;
  for (const char* kind : kKinds) {
    for (const w::WidgetFamily family : {w::WidgetFamily::systemSmall, w::WidgetFamily::systemMedium}) {
      // The stem joins widget and family, as in "MemoryWidget.systemSmall", and the extension
      // picks the format.
      const std::string base = out + "/" + kind + "." + std::string(w::familyName(family));
      const w::Size size = w::familySize(family);
      EXPECT_EQ(w::svgDocumentSize(readFile(base + ".svg")), size) << base;
      const auto pixels = w::pngPixelSize(readFile(base + ".png"));
      // The size is optional and is dereferenced below, so a file without a readable PNG size has
      // to stop here.
      ASSERT_TRUE(pixels) << base;
      // PNGs have two pixels per unit of family size, while the SVG keeps the size itself; a width
      // of 100 would need 200 pixels. The cast comes before the doubling, so any fraction is
      // dropped first.
      EXPECT_EQ(pixels->first, static_cast<int>(size.width) * 2) << base;
      EXPECT_EQ(pixels->second, static_cast<int>(size.height) * 2) << base;
    }
  }
}

TEST(WidgetsE2E, PublishedValuesRenderForEveryWidgetAndFamily) {
  KorvaneSession session;
  const std::string samples = sourceDir() + "/tests/e2e/widgets/";
  const KorvaneRun publish =
      session.run({"--json", "widgets", "publish", "--snapshot", samples + "snapshot.json", "--memories",
                   samples + "memories.json", "--tasks", samples + "tasks.json", "--focus", samples + "focus.json"});
  ASSERT_EQ(publish.exitStatus, 0) << publish.standardError;
  const support::json::Value answer = publish.json();
  ASSERT_NE(answer.find("kivo_widget_snapshot_v1"), nullptr);

  // The output goes under the same session that published, since the renderer has to find the
  // values stored there.
  const std::string out = session.root() + "/rendered";
  renderAll(session, out);
  // Four widgets in two families give eight dumps, each with its own golden.
  for (const char* kind : kKinds) {
    for (const char* family : {"systemSmall", "systemMedium"}) {
      const std::string name = std::string(kind) + "." + family + ".txt";
      expectGolden(samples + "golden/" + name, readFile(out + "/" + name));
    }
  }
}

TEST(WidgetsE2E, NothingPublishedRendersTheFallbacks) {
  // A new session that never publishes is the whole precondition here.
  KorvaneSession session;
  const std::string out = session.root() + "/rendered";
  renderAll(session, out);
  const std::string goldens = sourceDir() + "/Pellory/testdata/golden/";
  // One family per widget is compared with a golden; the other four combinations are checked only
  // for size, inside renderAll.
  expectGolden(goldens + "desktop_offline_medium.txt", readFile(out + "/KivoDesktopWidget.systemMedium.txt"));
  expectGolden(goldens + "memory_welcome.txt", readFile(out + "/MemoryWidget.systemSmall.txt"));
  expectGolden(goldens + "tasks_welcome.txt", readFile(out + "/TasksWidget.systemMedium.txt"));
  expectGolden(goldens + "focus_inactive.txt", readFile(out + "/FocusWidget.systemSmall.txt"));
}

TEST(WidgetsE2E, PublishRefusesAFileThatIsNotItsStoredForm) {
  KorvaneSession session;
  const std::string bad = session.root() + "/bad.json";
  // The 1 is valid JSON but a number, so this tests that types are enforced and not converted to
  // true.
  std::ofstream(bad) << R"({"isActive":1,"duration":60})";
  const KorvaneRun publish = session.run({"widgets", "publish", "--focus", bad});
  EXPECT_EQ(publish.exitStatus, 1);
  EXPECT_EQ(publish.standardError,
            "korvane: --focus \"" + bad + "\" has a number at \"isActive\", where true or false is required\n");
  // Giving no file at all ends with 64 where bad content ends with 1, so scripts can tell a wrong
  // command line from a wrong file.
  EXPECT_EQ(session.run({"widgets", "publish"}).exitStatus, 64);
}

}  // namespace
}  // namespace korvane::testing
