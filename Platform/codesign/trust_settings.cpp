/*
 * Holds the anchors that certificate chains may end in, and reads and writes them as a JSON
 * document. Anchors from a document pass through the same add() as those added in code, so both
 * obey the same rules. Loading picks one file, checks the file itself, reads a bounded amount and
 * decodes it. Any problem on that path is reported as anchorsUnavailable, and no partial settings
 * are returned.
 */
#include "Platform/codesign/trust_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/codesign/code_location.h"
#include "Platform/codesign/document_fields.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/no_follow_open.h"

namespace platform::codesign {

namespace {

// 1 << 20 is 1,048,576 bytes. This limit and the next are also spelled out in the messages "larger
// than 1 MiB" and "at most 64 entries", so change them together.
constexpr std::size_t kMaximumFileBytes = 1 << 20;
constexpr std::size_t kMaximumAnchors = 64;
// decode() demands exactly this number, so raising it makes documents written earlier unreadable
// unless decode() learns to take both.
constexpr std::int64_t kSchemaVersion = 1;

}  // namespace

std::string_view roleName(AnchorRole role) { return role == AnchorRole::platform ? "platform" : "developer"; }

// The inverse of roleName(). These words are part of the document format, so a new role needs an
// entry in both functions.
std::optional<AnchorRole> roleNamed(std::string_view name) {
  if (name == "platform") return AnchorRole::platform;
  if (name == "developer") return AnchorRole::developer;
  return std::nullopt;
}

Status TrustSettings::add(AnchorRole role, const Certificate& certificate) {
  // Checking the certificate against its own public key proves it self-signed. An intermediate is
  // an authority too but fails here, because another key signed it.
  if (!certificate.isAuthority || !isSignedBy(certificate, certificate.publicKey)) {
    return Failure{CodeSignError::signatureInvalid, "an anchor must be a self-signed authority certificate"};
  }
  std::string id = keyID(certificate.publicKey);
  // Anchors are told apart by key, not by certificate. The same key is refused even in a new
  // certificate or under the other role, so a key has one role at most.
  if (anchorWithKeyID(id) != nullptr) return Failure{CodeSignError::signatureMalformed, "the same anchor key twice"};
  anchors_.push_back(TrustAnchor{role, certificate, std::move(id)});
  return {};
}

// The pointer leads into anchors_, so it must not outlive these settings; null means that no
// anchor has the key.
const TrustAnchor* TrustSettings::anchorWithKeyID(std::string_view id) const {
  for (const TrustAnchor& anchor : anchors_) {
    if (anchor.keyID == id) return &anchor;
  }
  return nullptr;
}

// Keys are written in alphabetical order, "anchors" before "schemaVersion" and "certificate"
// before "role", while the anchors keep the order they were added in.
std::string TrustSettings::encode() const {
  std::string out;
  support::json::Writer writer(out, detail::canonicalSettings());
  writer.beginObject();
  writer.key("anchors");
  writer.beginArray();
  for (const TrustAnchor& anchor : anchors_) {
    writer.beginObject();
    writer.key("certificate");
    detail::writeCertificate(writer, anchor.certificate);
    writer.key("role");
    writer.string(roleName(anchor.role));
    writer.endObject();
  }
  writer.endArray();
  writer.key("schemaVersion");
  writer.int64(kSchemaVersion);
  writer.endObject();
  out.push_back('\n');
  return out;
}

Result<TrustSettings> TrustSettings::decode(std::string_view json) {
  using support::json::Node;
  Result<std::vector<std::pair<AnchorRole, Certificate>>> entries =
      detail::decodeDocument<std::vector<std::pair<AnchorRole, Certificate>>>(
          json, CodeSignError::anchorsUnavailable, "trust anchors", [](const Node& root) {
            detail::requireKeys(root, "trust anchors", {"anchors", "schemaVersion"});
            if (detail::requiredInteger(root, "schemaVersion") != kSchemaVersion) {
              throw detail::DocumentError("unsupported schemaVersion");
            }
            Node list = detail::requiredMember(root, "anchors");
            // The count is checked before any certificate is read: 64 entries pass, 65 are
            // refused.
            if (list.type() != support::json::NodeType::array || list.size() > kMaximumAnchors) {
              throw detail::DocumentError("\"anchors\" is not a list of at most 64 entries");
            }
            std::vector<std::pair<AnchorRole, Certificate>> result;
            list.forEachElement([&](std::size_t, const Node& entry) {
              detail::requireKeys(entry, "anchor", {"certificate", "role"});
              std::optional<AnchorRole> role = roleNamed(detail::requiredText(entry, "role", 16));
              if (!role) throw detail::DocumentError("unknown anchor role");
              result.emplace_back(*role, detail::readCertificate(detail::requiredMember(entry, "certificate")));
            });
            return result;
          });
  if (!entries) return entries.failure();
  TrustSettings settings;
  // One bad entry refuses the whole document. The error from add() is replaced by
  // anchorsUnavailable, but its detail is kept to say what was wrong.
  for (const auto& entry : entries.value()) {
    Status added = settings.add(entry.first, entry.second);
    if (!added) return Failure{CodeSignError::anchorsUnavailable, added.failure().detail};
  }
  return settings;
}

Result<TrustSettings> TrustSettings::loadFile(std::string_view path) {
  // Every refusal names the file, so that whoever reads it knows which one to mend.
  const auto refused = [&path](std::string_view why) {
    return Failure{CodeSignError::anchorsUnavailable, std::string(path) + ": " + std::string(why)};
  };
  // AT_FDCWD makes a relative path start from the current directory. The particular causes are
  // tested before the general strerror() text, which would otherwise hide them.
  fs::Result<fs::RegularFile> file = fs::openRegularFile(AT_FDCWD, path);
  if (!file && fs::isNotRegularFile(file.error())) return refused("not a regular file");
  if (!file && file.error().code == ELOOP) return refused("a symbolic link, which anchors are never read through");
  if (!file) return refused(std::strerror(file.error().code));
  // The status belongs to the file already opened, so the file judged here is the one read below,
  // even if the path is pointed elsewhere meanwhile.
  if (auto why = fs::untrustedBecause(file->status)) return refused(*why);
  fs::Result<std::string> bytes = fs::readAtMost(*file, kMaximumFileBytes);
  if (!bytes && bytes.error().code == EFBIG) return refused("larger than 1 MiB");
  if (!bytes) return refused(std::strerror(bytes.error().code));
  Result<TrustSettings> decoded = decode(*bytes);
  if (!decoded) {
    const std::string& why = decoded.failure().detail;
    return refused(why.empty() ? std::string_view("not a valid trust anchors document") : std::string_view(why));
  }
  return decoded;
}

std::optional<std::string> TrustSettings::installationAnchorsPath(std::string_view executablePath) {
  const std::optional<std::string> directory = installationDirectory(executablePath);
  if (!directory) return std::nullopt;
  // The root directory is turned into an empty string so that the result starts with one slash,
  // not two.
  return (*directory == "/" ? std::string() : *directory) + "/" + std::string(kTrustAnchorsFileName);
}

// The order is the environment variable if allowed, then the file beside the installation, then
// the system path. The first that applies decides: if it fails to load, that failure is returned
// and no later place is tried.
Result<TrustSettings> TrustSettings::loadInstalled(bool allowEnvironment) {
  if (allowEnvironment) {
    const char* named = std::getenv(std::string(kTrustAnchorsVariable).c_str());
    // A variable that is set but empty counts as unset.
    if (named != nullptr && *named != '\0') return loadFile(named);
  }
  // On Linux this link names the running executable. If it can't be resolved, the search moves on
  // to the system path.
  fs::Result<std::string> executable = fs::realPath("/proc/self/exe");
  if (executable) {
    if (std::optional<std::string> beside = installationAnchorsPath(*executable)) {
      // F_OK asks about existence, not readability. A file that is there but can't be read thus
      // gives an error instead of quietly yielding to the system anchors.
      if (::access(beside->c_str(), F_OK) == 0) return loadFile(*beside);
    }
  }
  return loadFile(kSystemTrustAnchorsPath);
}

}  // namespace platform::codesign
