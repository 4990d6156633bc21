/*
 * Resolves a path to the code it belongs to, and reads and writes the bundle keys of Info.json.
 * locateCode resolves links first and then goes by file type: a directory is read as a bundle,
 * while a regular file is tried as the main executable of a bundle around it and otherwise stands
 * alone. Both ways into a bundle end in locateBundle, so its directory and its executable lead to
 * the same location. installationDirectory works on the text of the path and touches no file.
 */
#include "Platform/codesign/code_location.h"

#include <fcntl.h>

#include "Platform/codesign/document_fields.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"

namespace platform::codesign {

namespace {

using support::json::Node;
using support::json::NodeType;

constexpr std::size_t kMaximumInfoBytes = 1 << 20;

// An absent key gives nullopt, but one that is present with another type, such as a number,
// throws. A malformed version is therefore refused, not treated as missing.
std::optional<std::string> optionalText(const Node& root, std::string_view key) {
  std::optional<Node> member = root.member(key);
  if (!member) return std::nullopt;
  if (member->type() != NodeType::string) throw detail::DocumentError("\"" + std::string(key) + "\" is not a string");
  return std::string(member->stringValue());
}

BundleInfo readInfo(const Node& root) {
  if (root.type() != NodeType::object) throw detail::DocumentError("Info.json is not an object");
  BundleInfo info;
  std::optional<std::string> identifier = optionalText(root, "CFBundleIdentifier");
  std::optional<std::string> executable = optionalText(root, "CFBundleExecutable");
  if (!identifier || identifier->empty()) throw detail::DocumentError("no CFBundleIdentifier");
  // The name is appended to Contents/MacOS, so a slash or a dot name could point outside that
  // directory, and a NUL would cut the path short in system calls. For example, tool passes and
  // ../tool is refused.
  if (!executable || executable->empty() || *executable == "." || *executable == ".." ||
      executable->find('/') != std::string::npos || executable->find('\0') != std::string::npos) {
    throw detail::DocumentError("CFBundleExecutable is not one path component");
  }
  info.identifier = std::move(*identifier);
  info.executable = std::move(*executable);
  info.version = optionalText(root, "CFBundleVersion");
  info.shortVersion = optionalText(root, "CFBundleShortVersionString");
  return info;
}

}  // namespace

Result<BundleInfo> decodeBundleInfo(std::string_view json) {
  return detail::decodeDocument<BundleInfo>(json, CodeSignError::bundleMalformed, "Info.json", readInfo);
}

std::string encodeBundleInfo(const BundleInfo& info) {
  std::string out;
  support::json::EncoderSettings settings = detail::canonicalSettings();
  support::json::Writer writer(out, settings);
  // The calls below run in sorted key order, so a new key belongs at its sorted place. An unset
  // version is left out, and reads back as unset.
  writer.beginObject();
  writer.key("CFBundleExecutable");
  writer.string(info.executable);
  writer.key("CFBundleIdentifier");
  writer.string(info.identifier);
  if (info.shortVersion) {
    writer.key("CFBundleShortVersionString");
    writer.string(*info.shortVersion);
  }
  if (info.version) {
    writer.key("CFBundleVersion");
    writer.string(*info.version);
  }
  writer.endObject();
  out.push_back('\n');
  return out;
}

namespace {

Result<CodeLocation> locateBundle(const std::string& resolved);

// The bundle whose main executable `file` is, if any.
std::optional<CodeLocation> enclosingBundle(const std::string& file) {
  std::string suffix(1, '/');
  suffix.append(kExecutableDirectory).push_back('/');
  std::size_t slash = file.rfind('/');
  // Ensures that slash + 1 is at least the suffix length, so the subtraction below cannot wrap
  // around.
  if (slash == std::string::npos || slash < suffix.size() - 1) return std::nullopt;
  // For /a/N.app/Contents/MacOS/tool the last slash is at 23 and the suffix has 16 characters, so
  // start is 8 and the bundle root is /a/N.app. A start of 0 would leave an empty root and is
  // refused.
  std::size_t start = slash + 1 - suffix.size();
  if (file.compare(start, suffix.size(), suffix) != 0 || start == 0) return std::nullopt;
  Result<CodeLocation> bundle = locateBundle(file.substr(0, start));
  // Failure here is no error to the caller: a helper beside the main executable, or a file under a
  // malformed bundle, is treated as a single file. A successful locateBundle has set info, so it
  // can be dereferenced.
  if (!bundle || bundle->info->executable != file.substr(slash + 1)) return std::nullopt;
  return std::move(bundle.value());
}

}  // namespace

Result<CodeLocation> locateCode(std::string_view path) {
  fs::Result<std::string> resolved = fs::realPath(path);
  if (!resolved) return Failure{CodeSignError::codeNotFound, resolved.error().message()};
  // O_PATH needs no read permission on the file itself, so a tool that may only be executed can
  // still be located.
  fs::Result<fs::UniqueFd> fd = fs::openAt(AT_FDCWD, *resolved, O_PATH);
  if (!fd) return Failure{CodeSignError::codeNotFound, fd.error().message()};
  fs::Result<fs::FileStatus> status = fs::statusOf(fd->get());
  if (!status) return Failure{CodeSignError::codeNotFound, status.error().message()};

  if (status->identity.type == fs::FileType::regular) {
    if (std::optional<CodeLocation> bundle = enclosingBundle(*resolved)) return std::move(*bundle);
    CodeLocation location;
    std::size_t slash = resolved->rfind('/');
    // For /tool the slash is at 0 and substr would give an empty root, so the root directory is
    // named outright. For /opt/x/tool the root is /opt/x.
    location.root = slash == 0 ? std::string("/") : resolved->substr(0, slash);
    location.mainExecutable = resolved->substr(slash + 1);
    location.signatureDirectory = "_CodeSignature/" + location.mainExecutable;
    return location;
  }
  if (status->identity.type != fs::FileType::directory)
    return Failure{CodeSignError::codeNotFound, "not a file or bundle"};
  return locateBundle(*resolved);
}

namespace {

Result<CodeLocation> locateBundle(const std::string& resolved) {
  CodeLocation location;
  fs::Result<fs::UniqueFd> directory = fs::openAt(AT_FDCWD, resolved, O_RDONLY | O_DIRECTORY);
  if (!directory) return Failure{CodeSignError::codeNotFound, directory.error().message()};
  fs::Result<std::string> bytes = fs::readRegularFile(directory->get(), kInfoFile, kMaximumInfoBytes);
  if (!bytes) {
    if (bytes.error().call == "openat") return Failure{CodeSignError::bundleMalformed, "no Contents/Info.json"};
    if (fs::isNotRegularFile(bytes.error())) {
      return Failure{CodeSignError::bundleMalformed, "Contents/Info.json is not a regular file"};
    }
    return Failure{CodeSignError::bundleMalformed, "Contents/Info.json is unreadable or too large"};
  }
  Result<BundleInfo> info = decodeBundleInfo(*bytes);
  if (!info) return info.failure();

  location.root = resolved;
  location.isBundle = true;
  // This reads the executable name from info, so it has to come before info is moved into the
  // location.
  location.mainExecutable = std::string(kExecutableDirectory) + "/" + info->executable;
  location.signatureDirectory = std::string(kBundleSignatureDirectory);
  location.info = std::move(info.value());
  return location;
}

}  // namespace

std::optional<std::string> installationDirectory(std::string_view executablePath) {
  std::string_view path = executablePath;
  std::optional<std::string> outermost;
  // Climbs from the end of the path, and each .app directory met overwrites the earlier answer, so
  // the outermost one remains. In the header's example Tool.app first gives
  // /opt/x/Host.app/Contents/Helpers, and Host.app then replaces it with /opt/x.
  while (!path.empty() && path != "/") {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) break;
    const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    if (path.ends_with(".app")) outermost = std::string(parent);
    path = parent;
  }
  return outermost;
}

}  // namespace platform::codesign
