/*
 * Finds the installed guest's asset directory and loads its manifest from a file named by the
 * manifest's own SHA-256. Loading runs in a fixed order: check the hash's form, read the file
 * within the size limit, compare the content hash, decode the versions, then check the whole
 * shape. Each stage has its own error, so moving a stage changes what the caller sees. A manifest
 * is returned only when every stage passes, and its file paths are built from the hashes in it.
 */
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/describe/class.hpp>
#include <cerrno>
#include <set>

#include "KivoProtocol/runner_host/approved_source.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace kivo::runner_host {
namespace {

namespace text = runner_host_linux_text;

constexpr std::string_view kPrimary = "Library/Application Support/Korvane/RuntimeAssets/alpine-3.24.2-aarch64";
constexpr std::string_view kCachesTwin = "Library/Caches/Korvane/RuntimeAssets/alpine-3.24.2-aarch64";
// All twelve keys must be present, but the values of sources, supervisorSHA256, packagesLockSHA256
// and packageRoots are not examined here.
constexpr std::array<std::string_view, 12> kKeys = {
    "schemaVersion", "transportVersion", "guest",   "kernelFile",       "kernelSHA256",       "ramdiskFile",
    "ramdiskSHA256", "languages",        "sources", "supervisorSHA256", "packagesLockSHA256", "packageRoots"};
constexpr std::array<std::string_view, 3> kLanguages = {"sh", "python3", "node"};

// Decoded only for the error it can raise: a version field that is missing or of the wrong type
// throws DecodingError, while a readable but different number is left to checkedManifest.
struct ManifestVersion {
  std::int64_t schemaVersion = 0;
  std::int64_t transportVersion = 0;
};
BOOST_DESCRIBE_STRUCT(ManifestVersion, (), (schemaVersion, transportVersion))

[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

// Adds a slash only where one is needed: "/h" and "/h/" with "a" both give "/h/a". An empty
// directory gives "/a", a path from the root.
std::string joined(std::string_view directory, std::string_view relative) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(relative);
  return path;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone. The error is
// written only when the call fails.
bool lstatFails(const std::string& path, int& error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return false;
  error = errno;
  return true;
}

// A missing key and a value of another type both give nothing. The result is a view, so
// checkedManifest copies what it keeps into strings.
std::optional<std::string_view> stringMember(const support::json::Node& object, std::string_view key) {
  std::optional<support::json::Node> node = object.member(key);
  if (!node || node->type() != support::json::NodeType::string) return std::nullopt;
  return node->stringValue();
}

bool integerMemberIs(const support::json::Node& object, std::string_view key, std::int64_t expected) {
  std::optional<support::json::Node> node = object.member(key);
  return node && node->type() == support::json::NodeType::integer && node->int64Value() == expected;
}

// The key set, exactly the twelve, each once.
bool hasExactKeys(const support::json::Node& object) {
  std::set<std::string, std::less<>> seen;
  bool duplicate = false;
  // A set hides repeats: thirteen members with one key twice would still leave twelve names. The
  // flag catches that case, and the size and membership tests below catch extra and missing keys.
  object.forEachMember(
      [&](std::string_view key, const support::json::Node&) { duplicate = duplicate || !seen.emplace(key).second; });
  if (duplicate || seen.size() != kKeys.size()) return false;
  return std::all_of(kKeys.begin(), kKeys.end(), [&](std::string_view key) { return seen.count(key) == 1; });
}

std::optional<std::vector<std::string>> languagesOf(const support::json::Node& object) {
  std::optional<support::json::Node> node = object.member("languages");
  if (!node || node->type() != support::json::NodeType::array || node->size() == 0) return std::nullopt;
  std::vector<std::string> languages;
  bool valid = true;
  node->forEachElement([&](std::size_t, const support::json::Node& element) {
    // The callback cannot end the walk, so after the first bad element the rest are passed over.
    if (!valid) return;
    if (element.type() != support::json::NodeType::string) {
      valid = false;
      return;
    }
    const std::string_view word = element.stringValue();
    const bool known = std::find(kLanguages.begin(), kLanguages.end(), word) != kLanguages.end();
    // Compared with the words accepted so far, so ["sh","sh"] fails at its second element while
    // the order of a good list is kept.
    const bool repeated = std::find(languages.begin(), languages.end(), word) != languages.end();
    if (!known || repeated) {
      valid = false;
      return;
    }
    languages.emplace_back(word);
  });
  if (!valid) return std::nullopt;
  return languages;
}

// Checks the document's shape in the fixed order; nothing when any rule fails.
std::optional<RunnerHostLinuxGuestManifest> checkedManifest(const support::json::Node& root,
                                                            std::string_view assetsDirectory) {
  // The type is tested first because the key check walks the members of an object.
  if (root.type() != support::json::NodeType::object || !hasExactKeys(root)) return std::nullopt;
  if (!integerMemberIs(root, "schemaVersion", 1) || !integerMemberIs(root, "transportVersion", 2)) {
    return std::nullopt;
  }
  const auto guest = stringMember(root, "guest");
  if (!guest || *guest != RunnerHostLinuxGuestManifest::guestName) return std::nullopt;
  const auto kernelSHA256 = stringMember(root, "kernelSHA256");
  if (!kernelSHA256 || !support::hex::isLowercaseSHA256Hex(*kernelSHA256)) return std::nullopt;
  const auto ramdiskSHA256 = stringMember(root, "ramdiskSHA256");
  if (!ramdiskSHA256 || !support::hex::isLowercaseSHA256Hex(*ramdiskSHA256)) return std::nullopt;
  // The file names are derived from the hashes and the document must agree with them, so a
  // manifest cannot name a path of its own choosing. A missing member is an empty optional and
  // compares unequal.
  const std::string kernelFile = "objects/" + std::string(*kernelSHA256) + ".kernel";
  const std::string ramdiskFile = "objects/" + std::string(*ramdiskSHA256) + ".ramdisk";
  if (stringMember(root, "kernelFile") != kernelFile || stringMember(root, "ramdiskFile") != ramdiskFile) {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> languages = languagesOf(root);
  if (!languages) return std::nullopt;
  return RunnerHostLinuxGuestManifest{joined(assetsDirectory, kernelFile), std::string(*kernelSHA256),
                                      joined(assetsDirectory, ramdiskFile), std::string(*ramdiskSHA256),
                                      std::move(*languages)};
}

}  // namespace

std::string RunnerHostLinuxGuestManifest::assetsDirectory(std::string_view home) {
  const std::string primary = joined(home, kPrimary);
  int error = 0;
  // Only "does not exist" leads to the twin. Another failure, such as denied permission, keeps the
  // primary path, so a location that is present but unreadable is not silently swapped for the
  // other one. With neither present, the primary is returned too.
  if (lstatFails(primary, error) && error == ENOENT) {
    const std::string twin = joined(home, kCachesTwin);
    if (!lstatFails(twin, error)) return twin;
  }
  return primary;
}

RunnerHostLinuxGuestManifest RunnerHostLinuxGuestManifest::load(std::string_view sha256,
                                                                std::string_view assetsDirectory) {
  // Must come before the hash is put into a file name: lower-case hex digits cannot contain a
  // slash or dots that would change the path.
  if (!support::hex::isLowercaseSHA256Hex(sha256)) refuse(text::manifestIdentityInvalid);
  support::Bytes bytes;
  try {
    bytes = readApprovedSourceFile(assetsDirectory, "objects/" + std::string(sha256) + ".manifest.json",
                                   maximumManifestBytes);
  } catch (const std::exception&) {
    // Every read failure, from a missing file to one over the size limit, becomes the same
    // sentence, and the underlying cause is dropped.
    refuse(text::guestAssetsUnavailable);
  }
  // Compares the bytes just read, before any parsing, so the checks below see only content that
  // has the requested hash.
  if (support::hex::sha256Hex(bytes) != sha256) refuse(text::manifestChangedAfterReview);

  support::json::decode<ManifestVersion>(bytes.view());  // its own error travels on
  std::optional<RunnerHostLinuxGuestManifest> manifest;
  // The document is available as nodes only inside the callback, so the result is carried out as
  // an owning record.
  support::json::withParsedDocument(
      bytes.view(), {}, [&](const support::json::Node& root) { manifest = checkedManifest(root, assetsDirectory); });
  if (!manifest) refuse(text::manifestUnfamiliar);
  return std::move(*manifest);
}

}  // namespace kivo::runner_host
