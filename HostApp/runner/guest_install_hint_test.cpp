/*
 * Pins the exact wording of the install commands and the conditions under which a hint is given.
 * The first test passes images directly, while the others go through environment variables, which
 * belong to the whole process and are therefore set or cleared inside the tests. Expected hints
 * are assembled from guestInstallCommand, so the full command text is spelled out mainly in the
 * first table. The refusal sentences come from the runner host's own constants rather than copies.
 */
#include "HostApp/runner/guest_install_hint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"

namespace korvane {
namespace {

using kivo::runner_host::kDesktopRuntimeMissingText;
namespace linux_text = kivo::runner_host::runner_host_linux_text;

// Each row gives a kind, an optional image and the complete command, covering the source tree
// fallback, plain paths and paths that need quoting.
TEST(GuestInstallCommand, NamesTheImageItInstallsFrom) {
  const struct {
    const char* name;
    GuestKind kind;
    std::optional<std::string> image;
    std::string command;
  } cases[] = {
      {"Linux guest built in the source tree", GuestKind::linuxGuest, std::nullopt,
       "`korvane guest install --image build/guest` in the source tree (scripts/build-guest builds the guest "
       "there)"},
      {"desktop guest built in the source tree", GuestKind::desktopGuest, std::nullopt,
       "`korvane guest install --desktop --image build/desktop-guest` in the source tree "
       "(scripts/build-desktop-guest builds the guest there)"},
      {"Linux guest named", GuestKind::linuxGuest, "/images/guest", "`korvane guest install --image /images/guest`"},
      {"desktop guest named", GuestKind::desktopGuest, "/images/desktop-guest",
       "`korvane guest install --desktop --image /images/desktop-guest`"},
      // The command is given to be pasted: a path a shell would split or expand stays one word.
      {"path with a blank and a quote", GuestKind::linuxGuest, "/my images/bob's guest",
       "`korvane guest install --image '/my images/bob'\\''s guest'`"},
      {"path with a dollar", GuestKind::linuxGuest, "/images/$HOME", "`korvane guest install --image '/images/$HOME'`"},
  };
  for (const auto& entry : cases) {
    // The image is always passed, as nullopt where there is none, so this overload does not
    // consult the environment and the rows hold whatever the variables say.
    EXPECT_EQ(guestInstallCommand(entry.kind, entry.image), entry.command) << entry.name;
  }
}

TEST(GuestInstallCommand, TakesTheImageEachGuestsVariableNames) {
  ::setenv(kGuestImageVariable, "/from/env/guest", 1);
  ::setenv(kDesktopGuestImageVariable, "", 1);  // empty: as if unset
  EXPECT_EQ(guestInstallCommand(GuestKind::linuxGuest), "`korvane guest install --image /from/env/guest`");
  // With nullopt passed explicitly the right side is the source tree text, so equality shows that
  // the empty variable was ignored and that the Linux guest's value did not leak into the desktop
  // command.
  EXPECT_EQ(guestInstallCommand(GuestKind::desktopGuest), guestInstallCommand(GuestKind::desktopGuest, std::nullopt));
  ::unsetenv(kGuestImageVariable);
  ::unsetenv(kDesktopGuestImageVariable);
  // Once unset, the earlier value must be gone: the variable is read again on every call.
  EXPECT_EQ(guestInstallCommand(GuestKind::linuxGuest), guestInstallCommand(GuestKind::linuxGuest, std::nullopt));
}

// Both variables are cleared first so that a value from the caller's environment cannot alter the
// hints.
TEST(MissingGuestHint, FollowsOnlyTheRefusalsThatSayTheGuestIsMissing) {
  ::unsetenv(kGuestImageVariable);
  ::unsetenv(kDesktopGuestImageVariable);
  const std::string linuxHint = "install the Linux guest with " + guestInstallCommand(GuestKind::linuxGuest);
  EXPECT_EQ(guestInstallHint(GuestKind::linuxGuest), linuxHint);
  const std::string assets(linux_text::guestAssetsUnavailable);
  EXPECT_EQ(missingLinuxGuestHint("linux_admission_rejected", assets), linuxHint);
  // The right code with another sentence gives nothing, and below the right sentence with another
  // code gives nothing either: both must match.
  EXPECT_EQ(missingLinuxGuestHint("linux_admission_rejected", std::string(linux_text::manifestIdentityInvalid)),
            std::nullopt);
  EXPECT_EQ(missingLinuxGuestHint("linux_completed", assets), std::nullopt);
  EXPECT_EQ(missingLinuxGuestHint(std::nullopt, std::nullopt), std::nullopt);

  const std::string desktopHint = "install the desktop guest with " + guestInstallCommand(GuestKind::desktopGuest);
  EXPECT_EQ(guestInstallHint(GuestKind::desktopGuest), desktopHint);
  const std::string missingLine = R"({"error":")" + std::string(kDesktopRuntimeMissingText) + R"("})";
  // The refusal stands last, behind a JSON line without "error" and a line that does not parse, so
  // both have to be passed over to reach it.
  EXPECT_EQ(missingDesktopGuestHint({R"({"ready":true})", "not json", missingLine}), desktopHint);
  // A different text under "error" is a different failure, for which installing the guest is not
  // suggested.
  EXPECT_EQ(missingDesktopGuestHint(
                {R"({"error":"Graphical runtime checksum did not match. Restore the runtime before starting."})"}),
            std::nullopt);
  // The sentence as some other line's text is not the runner host's refusal.
  EXPECT_EQ(missingDesktopGuestHint({R"({"text":")" + std::string(kDesktopRuntimeMissingText) + R"("})"}),
            std::nullopt);
  EXPECT_EQ(missingDesktopGuestHint({}), std::nullopt);
}

}  // namespace
}  // namespace korvane
