// The two documents of a detached code signature, kept in the code's signature directory:
//   seal.json       what is signed: identifier, team, entitlements, designated requirement,
//                   the main executable and the SHA-256 of every sealed file;
//   signature.json  the certificate chain (leaf first, at most one intermediate) and the
//                   leaf key's Ed25519 signature over the exact bytes of seal.json.
// Nested code (a signed bundle inside a bundle) is sealed by the digests of its own two
// signature documents; its other files belong to its own seal.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/codesign/certificate.h"
#include "Platform/codesign/codesign_error.h"
#include "Platform/codesign/entitlements.h"
#include "Support/base64/base64.h"

namespace platform::codesign {

inline constexpr std::string_view kSealFileName = "seal.json";
inline constexpr std::string_view kSignatureFileName = "signature.json";
// Bounds on what a verifier reads.
inline constexpr std::size_t kMaximumSealBytes = 32u << 20;
inline constexpr std::size_t kMaximumSignatureBytes = 64u << 10;
inline constexpr std::size_t kMaximumSealedFiles = 200000;

struct CodeSeal {
  std::string identifier;
  std::optional<std::string> teamIdentifier;  // equals the leaf certificate's subject OU
  Entitlements entitlements;
  std::string designatedRequirement;                      // requirement text
  std::string mainExecutable;                             // path relative to the code root
  std::map<std::string, std::string, std::less<>> files;  // relative path -> lower-case hex SHA-256
  std::vector<std::string> nestedCode;                    // relative directories of nested signed bundles

  friend bool operator==(const CodeSeal&, const CodeSeal&) = default;
};

struct CodeSignatureDocument {
  std::vector<Certificate> certificates;  // leaf first; one or two entries
  support::Bytes signature;               // Ed25519 over sealSignedBytes(seal.json bytes)

  friend bool operator==(const CodeSignatureDocument&, const CodeSignatureDocument&) = default;
};

// Canonical JSON, ending in a line feed.
std::string encodeSeal(const CodeSeal& seal);
std::string encodeSignatureDocument(const CodeSignatureDocument& document);

// signatureMalformed with the reason for anything but the exact forms: unknown or missing
// keys, relative paths with "", ".", ".." components or a leading "/", digests that are not
// 64 lower-case hex digits, more than kMaximumSealedFiles files, an unparsable requirement.
Result<CodeSeal> decodeSeal(std::string_view json);
Result<CodeSignatureDocument> decodeSignatureDocument(std::string_view json);

// The message the leaf key signs: a domain label followed by the seal bytes.
std::string sealSignedBytes(std::string_view sealBytes);

// A relative path of sealed content: "/"-separated non-empty components other than "." and
// "..", no NUL, at most 4096 bytes.
bool isSealedPath(std::string_view path);

}  // namespace platform::codesign
