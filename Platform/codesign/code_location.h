// Where the parts of one piece of code lie. A bundle is a directory laid out as the platform
// lays out bundles:
//   Name.app/Contents/Info.json                 bundle keys (CFBundleIdentifier, CFBundleExecutable, ...)
//   Name.app/Contents/MacOS/<CFBundleExecutable> the main executable
//   Name.app/Contents/_CodeSignature/           seal.json and signature.json
// A single file (a tool) keeps its signature beside it, in _CodeSignature/<file name>/ of its
// own directory, and seals only itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/codesign/codesign_error.h"

namespace platform::codesign {

inline constexpr std::string_view kInfoFile = "Contents/Info.json";
inline constexpr std::string_view kBundleSignatureDirectory = "Contents/_CodeSignature";
inline constexpr std::string_view kExecutableDirectory = "Contents/MacOS";

// The bundle keys this layer reads from Info.json (other keys are allowed and ignored).
struct BundleInfo {
  std::string identifier;                   // CFBundleIdentifier
  std::string executable;                   // CFBundleExecutable: one path component
  std::optional<std::string> version;       // CFBundleVersion
  std::optional<std::string> shortVersion;  // CFBundleShortVersionString
};

struct CodeLocation {
  std::string root;  // absolute, links resolved: the bundle, or the file's directory
  bool isBundle = false;
  std::string mainExecutable;      // relative to root
  std::string signatureDirectory;  // relative to root
  std::optional<BundleInfo> info;  // bundles only
};

// The code at `path`: a bundle directory or a regular file. A file that is the main
// executable of a bundle (Contents/MacOS/<CFBundleExecutable>) is that bundle's code, as on
// the platform. codeNotFound when nothing is there; bundleMalformed for a directory without
// a readable Info.json naming its executable.
Result<CodeLocation> locateCode(std::string_view path);

// The directory an installation keeps beside its outermost bundle (its trust anchors, and the
// bundles that go with it): the one holding the outermost "*.app" directory on `executablePath`
// (absolute, links resolved). None when the path lies in no bundle.
//   installationDirectory("/opt/x/Host.app/Contents/Helpers/Tool.app/Contents/MacOS/tool") == "/opt/x"
std::optional<std::string> installationDirectory(std::string_view executablePath);

// Info.json from its bytes; bundleMalformed for anything that does not name an identifier
// and an executable as texts.
Result<BundleInfo> decodeBundleInfo(std::string_view json);
// The canonical Info.json of `info`.
std::string encodeBundleInfo(const BundleInfo& info);

}  // namespace platform::codesign
