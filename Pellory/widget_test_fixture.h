// For the widget tests: a suite store in a scratch directory that the widgets read as their
// app group, the standard defaults beside it, and the widget clock fixed at 2026-01-01T12:00:00Z.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Pellory/widget_defaults.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/widgets/widget_environment.h"

namespace pellory::testing {

// Points the widget defaults sources at files in a scratch directory and fixes the widget clock
// before a test, then puts the saved sources back and clears the fixed time after it. Tests write
// through suite_ or standard_; code under test reaches the same suite file and the same standard_
// object through the installed closures. suiteOpens_ and bundleIdentifier_ are read when a closure
// is called, so a test can change them after SetUp.
class WidgetDefaultsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything is replaced, because TearDown hands back exactly this value.
    previous_ = widgetDefaultsSources();
    suite_ = std::make_unique<platform::defaults::UserDefaults>(scratch_ / "suite.json");
    standard_ = std::make_unique<platform::defaults::UserDefaults>(scratch_ / "standard.json");
    const std::string path = scratch_ / "suite.json";
    platform::defaults::UserDefaults* standard = standard_.get();
    const bool* suiteOpens = &suiteOpens_;
    const std::optional<std::string>* identifier = &bundleIdentifier_;
    setWidgetDefaultsSources(WidgetDefaultsSources{
        [identifier] { return *identifier; },
        [path, suiteOpens](std::string_view) -> std::unique_ptr<platform::defaults::UserDefaults> {
          if (!*suiteOpens) return nullptr;
          // The caller owns what it gets, so this is a separate object on suite_'s file and never
          // suite_ itself.
          return std::make_unique<platform::defaults::UserDefaults>(path);
        },
        [standard]() -> platform::defaults::UserDefaults& { return *standard; },
    });
    platform::widgets::fixWidgetClock(now());
  }
  void TearDown() override {
    // The installed closures point into this fixture, so they must be replaced before its members
    // are destroyed.
    setWidgetDefaultsSources(previous_);
    platform::widgets::fixWidgetClock(std::nullopt);
  }

  static support::Date now() { return *support::parseISO8601("2026-01-01T12:00:00Z"); }
  static support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
  void storeData(std::string_view key, std::string_view json) {
    // A failed ASSERT in a helper leaves the helper only: the test is marked failed but its body
    // runs on.
    ASSERT_TRUE(suite_->set(key, platform::defaults::DefaultsValue(bytes(json))));
  }
  void storeString(std::string_view key, std::string_view json) {
    ASSERT_TRUE(suite_->set(key, platform::defaults::DefaultsValue(std::string(json))));
  }

  platform::fs::testing::ScratchDir scratch_;
  std::unique_ptr<platform::defaults::UserDefaults> suite_;
  std::unique_ptr<platform::defaults::UserDefaults> standard_;
  bool suiteOpens_ = true;
  std::optional<std::string> bundleIdentifier_ = "com.velmora.korvane.widget";
  WidgetDefaultsSources previous_;
};

}  // namespace pellory::testing
