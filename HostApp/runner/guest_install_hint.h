// How korvane says to install a guest it finds missing: the exact `korvane guest install`
// command, always with --image. The image is the directory the user's KORVANE_GUEST_IMAGE
// (KORVANE_DESKTOP_GUEST_IMAGE for the desktop guest) names, else the one the build script
// leaves in the source tree, where the command is then to be run. The runner host's own
// sentences stay as they are; the hint follows them.
//
//   throw CommandError("no Linux guest is installed; install it with " + guestInstallCommand(GuestKind::linuxGuest));
//   if (auto hint = missingDesktopGuestHint(run.lines)) report.add("hint", *hint);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

inline constexpr const char* kGuestImageVariable = "KORVANE_GUEST_IMAGE";
inline constexpr const char* kDesktopGuestImageVariable = "KORVANE_DESKTOP_GUEST_IMAGE";

enum class GuestKind { linuxGuest, desktopGuest };

// The built image the environment names for `kind`; nothing when its variable is unset or empty.
std::optional<std::string> guestImageFromEnvironment(GuestKind kind);

// "`korvane guest install --image build/guest` in the source tree (scripts/build-guest builds
// the guest there)", or with an image named: "`korvane guest install --image /images/guest`"
// (a path a shell would split is quoted).
std::string guestInstallCommand(GuestKind kind, const std::optional<std::string>& image);
// The same with the image the environment names.
std::string guestInstallCommand(GuestKind kind);

// "install the Linux guest with `korvane guest install --image ...`" (the desktop guest's
// likewise), with the image the environment names.
std::string guestInstallHint(GuestKind kind);

// Whether `message` is the runner host's sentence for Linux guest assets it cannot find.
bool saysLinuxGuestMissing(std::string_view message);

// The hint after a runner host result that refused a Linux run for want of the guest's assets:
// "install the Linux guest with ..."; nothing for any other result.
std::optional<std::string> missingLinuxGuestHint(const std::optional<std::string>& errorCode,
                                                 const std::optional<std::string>& errorMessage);

// The hint after a desktop session whose lines say the desktop guest is missing: "install the
// desktop guest with ..."; nothing when no line says so.
std::optional<std::string> missingDesktopGuestHint(const std::vector<std::string>& lines);

}  // namespace korvane
