// Where the widgets read from: the app-group suite named by the extension's bundle identifier,
// opened as a defaults store, or the process's standard defaults when the suite cannot be
// opened. Nothing here fails, writes or logs. The bundle identifier and the suite opener can be
// replaced, so tests choose both.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "Platform/defaults/user_defaults.h"
#include "Support/base64/base64.h"

namespace pellory {

// The widgets' suites are the app groups, chosen by the rule every program shares.
inline constexpr std::string_view widgetSuite = kivo::kAppGroupIdentifier;
inline constexpr std::string_view testFlightWidgetSuite = kivo::kTestFlightAppGroupIdentifier;

// The test-flight suite for an identifier that begins with "com.velmora.korvane.testflight."
// (the final dot included), the main suite for any other identifier or none.
std::string widgetAppGroupIdentifier(const std::optional<std::string>& bundleIdentifier);
// The same for the running program's bundle identifier (as the sources below give it).
std::string widgetAppGroupIdentifier();

// A store the widgets read data values from.
class WidgetDefaults {
 public:
  explicit WidgetDefaults(std::unique_ptr<platform::defaults::UserDefaults> suite);
  explicit WidgetDefaults(platform::defaults::UserDefaults& standard);
  // The data value under `key`; nothing when absent or of another kind.
  std::optional<support::Bytes> data(std::string_view key) const;
  const platform::defaults::UserDefaults& store() const { return *store_; }

 private:
  std::unique_ptr<platform::defaults::UserDefaults> owned_;
  platform::defaults::UserDefaults* store_;
};

// The named suite, or the standard defaults when the suite cannot be opened.
WidgetDefaults widgetDefaults(std::string_view suiteName);

// What the two operations above consult; tests replace them.
struct WidgetDefaultsSources {
  std::function<std::optional<std::string>()> bundleIdentifier;
  std::function<std::unique_ptr<platform::defaults::UserDefaults>(std::string_view)> openSuite;
  std::function<platform::defaults::UserDefaults&()> standardDefaults;
};
// The sources in force; the platform's by default.
WidgetDefaultsSources widgetDefaultsSources();
void setWidgetDefaultsSources(WidgetDefaultsSources sources);

}  // namespace pellory
