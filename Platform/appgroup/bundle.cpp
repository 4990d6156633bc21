/*
 * Finds the bundle around an executable by walking up the resolved path until a directory name
 * carries a bundle suffix, then reads that directory's Info.json. An unreadable Info.json still
 * yields a bundle, with null info; an unresolvable path or one with no such directory yields
 * nothing.
 */
#include "Platform/appgroup/bundle.h"

#include <fcntl.h>

#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/error.h"

namespace platform::appgroup {
namespace {

constexpr std::size_t kMaxInfoBytes = 1024 * 1024;
constexpr std::string_view kInfoPath = "Contents/Info.json";

bool isBundleName(std::string_view name) {
  for (const std::string_view suffix :
       {std::string_view(".app"), std::string_view(".xpc"), std::string_view(".appex")}) {
    // The strict comparison demands a stem: "A.app" has 5 bytes against 4 and passes, ".app" alone
    // does not.
    if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
  }
  return false;
}

// The Info.json object, or null: a missing, oversized, special or malformed file gives null.
support::json::Value readInfo(const std::string& bundlePath) {
  auto directory = fs::openAt(AT_FDCWD, bundlePath, O_RDONLY | O_DIRECTORY);
  if (!directory) return {};
  auto bytes = fs::readRegularFile(directory->get(), kInfoPath, kMaxInfoBytes);
  if (!bytes) return {};
  try {
    support::json::Value info = support::json::parse(*bytes);
    if (info.asObject() != nullptr) return info;
  } catch (const support::json::DecodingError&) {}
  return {};
}

}  // namespace

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  const support::json::Value* value = info.find(key);
  if (value == nullptr || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

std::optional<Bundle> bundleContaining(std::string_view executablePath) {
  auto resolved = fs::realPath(executablePath);
  if (!resolved) return std::nullopt;
  std::string directory = *resolved;
  for (;;) {
    const std::size_t slash = directory.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    // The last component is cut before the name is tested, so the executable's own name never
    // counts. For "/bin/tool" the first cut leaves "/bin", the next slash is at 0 and the search
    // ends.
    directory.resize(slash);
    const std::string_view name = std::string_view(directory).substr(directory.rfind('/') + 1);
    if (isBundleName(name)) break;
  }
  Bundle bundle;
  bundle.path = directory;
  bundle.executablePath = *resolved;
  bundle.info = readInfo(directory);
  return bundle;
}

const std::optional<Bundle>& mainBundle() {
  // Initialised once, even with concurrent callers; finding no bundle is remembered too.
  static const std::optional<Bundle> bundle = bundleContaining("/proc/self/exe");
  return bundle;
}

}  // namespace platform::appgroup
