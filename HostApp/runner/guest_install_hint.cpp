/*
 * Builds the advice to install a guest, and decides from a runner host's answers whether that
 * advice applies. The image comes from the caller or from the environment variable for the guest
 * kind; without one, the command falls back to a path in the source tree. The two missing-guest
 * functions compare against the runner host's exact sentences and share guestInstallHint for the
 * wording, so other failures yield nothing.
 */
#include "HostApp/runner/guest_install_hint.h"

#include <cstdlib>

#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Support/json/value.h"

namespace korvane {

namespace {

// `word` as a shell reads it back: unchanged when it holds only characters no shell treats
// specially, else in single quotes.
std::string shellWord(const std::string& word) {
  constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:@%,=";
  // An empty word needs quotes too, or it would vanish from the command line.
  if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so this closes the quoting, adds an
      // escaped quote and opens it again: bob's becomes 'bob'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::optional<std::string> guestImageFromEnvironment(GuestKind kind) {
  const char* value =
      std::getenv(kind == GuestKind::desktopGuest ? kDesktopGuestImageVariable : kGuestImageVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string guestInstallCommand(GuestKind kind, const std::optional<std::string>& image) {
  const bool desktop = kind == GuestKind::desktopGuest;
  const std::string command = std::string("korvane guest install ") + (desktop ? "--desktop " : "") + "--image ";
  // A named image needs no remark about where to run the command; the fallback below is a relative
  // path and does.
  if (image) return "`" + command + shellWord(*image) + "`";
  return desktop ? "`" + command +
                       "build/desktop-guest` in the source tree (scripts/build-desktop-guest builds the guest there)"
                 : "`" + command + "build/guest` in the source tree (scripts/build-guest builds the guest there)";
}

std::string guestInstallCommand(GuestKind kind) { return guestInstallCommand(kind, guestImageFromEnvironment(kind)); }

std::string guestInstallHint(GuestKind kind) {
  return std::string(kind == GuestKind::desktopGuest ? "install the desktop guest with "
                                                     : "install the Linux guest with ") +
         guestInstallCommand(kind);
}

bool saysLinuxGuestMissing(std::string_view message) {
  return message == kivo::runner_host::runner_host_linux_text::guestAssetsUnavailable;
}

std::optional<std::string> missingLinuxGuestHint(const std::optional<std::string>& errorCode,
                                                 const std::optional<std::string>& errorMessage) {
  // An absent code compares unequal to the text, so it ends here as well. The message is
  // dereferenced only after it is known to exist.
  if (errorCode != "linux_admission_rejected" || !errorMessage || !saysLinuxGuestMissing(*errorMessage)) {
    return std::nullopt;
  }
  return guestInstallHint(GuestKind::linuxGuest);
}

std::optional<std::string> missingDesktopGuestHint(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    support::json::Value value;
    try {
      value = support::json::parse(line);
    } catch (const std::exception&) {
      // Output that is not JSON is skipped, so a stray line does not hide a refusal further down.
      continue;
    }
    const support::json::Value* error = value.find("error");
    // The sentence counts only as the string value of "error"; the null checks must come before
    // the dereference.
    if (error != nullptr && error->asString() != nullptr &&
        *error->asString() == kivo::runner_host::kDesktopRuntimeMissingText) {
      return guestInstallHint(GuestKind::desktopGuest);
    }
  }
  return std::nullopt;
}

}  // namespace korvane
