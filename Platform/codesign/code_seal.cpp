/*
 * Converts the two signature documents between records and bytes. Reading goes through
 * decodeDocument, which parses the text and hands the root to readSeal or readSignatureDocument;
 * these throw DocumentError at the first broken rule, and the caller receives signatureMalformed
 * with that reason. Writing emits the keys by hand in alphabetical order. sealSignedBytes then
 * wraps the encoded seal for the key, so what gets signed is the exact byte string and not the
 * parsed record.
 */
#include "Platform/codesign/code_seal.h"

#include <set>

#include "Platform/codesign/document_fields.h"
#include "Platform/codesign/requirement.h"
#include "Support/hex/sha256_hex.h"

namespace platform::codesign {

namespace {

using support::json::Node;
using support::json::NodeType;

// Shared by both documents: the encoders write it and the readers refuse any other value, so
// raising it makes existing seals and signatures unreadable.
constexpr std::int64_t kSchemaVersion = 1;
// Part of every signed message, so changing even the line feed invalidates existing signatures.
constexpr std::string_view kSealLabel = "kivo-code-seal-v1\n";
constexpr std::size_t kMaximumNestedCode = 256;
constexpr std::size_t kMaximumIdentifierBytes = 512;

// Works on bytes, not characters: anything from 0x80 up passes, so UTF-8 names are accepted
// without checking that they are well formed.
bool isIdentifierText(std::string_view text) {
  if (text.empty() || text.size() > kMaximumIdentifierBytes) return false;
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20;
    // the cast prevents that.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

CodeSeal readSeal(const Node& root) {
  // This refuses unknown and repeated keys but does not notice absent ones. The required... calls
  // below catch those.
  detail::requireKeys(root, "seal",
                      {"designatedRequirement", "entitlements", "files", "identifier", "mainExecutable", "nestedCode",
                       "schemaVersion", "teamIdentifier"});
  if (detail::requiredInteger(root, "schemaVersion") != kSchemaVersion) {
    throw detail::DocumentError("unsupported seal schemaVersion");
  }
  CodeSeal seal;
  seal.identifier = detail::requiredText(root, "identifier", kMaximumIdentifierBytes);
  if (!isIdentifierText(seal.identifier))
    throw detail::DocumentError("\"identifier\" is empty or holds control characters");
  // The one key that may be absent. encodeSeal leaves it out when there is no team, so such a seal
  // still reads back equal.
  if (root.member("teamIdentifier")) {
    seal.teamIdentifier = detail::requiredText(root, "teamIdentifier", kMaximumIdentifierBytes);
    if (!isIdentifierText(*seal.teamIdentifier)) throw detail::DocumentError("\"teamIdentifier\" is invalid");
  }
  seal.entitlements = detail::readEntitlements(detail::requiredMember(root, "entitlements"));
  seal.designatedRequirement = detail::requiredText(root, "designatedRequirement", Requirement::maximumTextBytes);
  // Parsed only as a check. The seal keeps the original text, because that text is what was
  // signed.
  if (!Requirement::parse(seal.designatedRequirement))
    throw detail::DocumentError("\"designatedRequirement\" does not parse");
  seal.mainExecutable = detail::requiredText(root, "mainExecutable", 4096);
  if (!isSealedPath(seal.mainExecutable)) throw detail::DocumentError("\"mainExecutable\" is not a relative path");

  Node files = detail::requiredMember(root, "files");
  if (files.type() != NodeType::object) throw detail::DocumentError("\"files\" is not an object");
  // Checked before the loop, so an oversized object is refused before its paths and digests are
  // copied into the map.
  if (files.size() > kMaximumSealedFiles) throw detail::DocumentError("too many sealed files");
  files.forEachMember([&](std::string_view path, const Node& digest) {
    if (!isSealedPath(path)) throw detail::DocumentError("a sealed path is not a relative path");
    if (digest.type() != NodeType::string || !support::hex::isLowercaseSHA256Hex(digest.stringValue())) {
      throw detail::DocumentError("a sealed digest is not 64 lower-case hex digits");
    }
    // emplace keeps the first entry and reports false for a second one, so a path listed with two
    // digests is an error and not a silent choice between them.
    if (!seal.files.emplace(std::string(path), std::string(digest.stringValue())).second) {
      throw detail::DocumentError("a sealed path is repeated");
    }
  });
  // Without this a seal could name an executable that no digest covers: mainExecutable "bin/app"
  // with only "lib/a" in files is refused here.
  if (seal.files.find(seal.mainExecutable) == seal.files.end()) {
    throw detail::DocumentError("the main executable is not sealed");
  }

  Node nested = detail::requiredMember(root, "nestedCode");
  if (nested.type() != NodeType::array || nested.size() > kMaximumNestedCode) {
    throw detail::DocumentError("\"nestedCode\" is not a list of at most 256 paths");
  }
  // nestedCode is a vector that keeps the document's order, so repeats have to be tracked in a
  // separate set.
  std::set<std::string, std::less<>> seen;
  nested.forEachElement([&](std::size_t, const Node& path) {
    if (path.type() != NodeType::string || !isSealedPath(path.stringValue())) {
      throw detail::DocumentError("a nested code path is not a relative path");
    }
    if (!seen.emplace(path.stringValue()).second) throw detail::DocumentError("a nested code path is repeated");
    seal.nestedCode.emplace_back(path.stringValue());
  });
  return seal;
}

CodeSignatureDocument readSignatureDocument(const Node& root) {
  detail::requireKeys(root, "signature", {"certificates", "schemaVersion", "signature"});
  if (detail::requiredInteger(root, "schemaVersion") != kSchemaVersion) {
    throw detail::DocumentError("unsupported signature schemaVersion");
  }
  CodeSignatureDocument document;
  Node list = detail::requiredMember(root, "certificates");
  if (list.type() != NodeType::array || list.size() < 1 || list.size() > 2) {
    throw detail::DocumentError("\"certificates\" must hold the leaf and at most one intermediate");
  }
  list.forEachElement(
      [&](std::size_t, const Node& entry) { document.certificates.push_back(detail::readCertificate(entry)); });
  // The decoded length must be exactly one Ed25519 signature. Whether it verifies is not examined
  // here.
  document.signature = detail::requiredBase64(root, "signature", crypto::ed25519SignatureSize);
  return document;
}

}  // namespace

bool isSealedPath(std::string_view path) {
  if (path.empty() || path.size() > 4096 || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The bound is <= so that a trailing slash is caught. For "a/b" the components are "a" and "b",
  // then start becomes 4, past size 3, and the loop ends. For "a/" start becomes 2, equal to the
  // size, so one more round sees an empty component and returns false. A leading slash fails in
  // the first round the same way.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

// Keep the keys in alphabetical order when adding one, and add it to the list in readSeal too, or
// the result will not decode. The files need no sorting, since the map already iterates in path
// order. Nothing is validated here; signCode decodes the result to find out whether it is
// acceptable.
std::string encodeSeal(const CodeSeal& seal) {
  std::string out;
  support::json::Writer writer(out, detail::canonicalSettings());
  writer.beginObject();
  writer.key("designatedRequirement");
  writer.string(seal.designatedRequirement);
  writer.key("entitlements");
  detail::writeEntitlements(writer, seal.entitlements);
  writer.key("files");
  writer.beginObject();
  for (const auto& [path, digest] : seal.files) {
    writer.key(path);
    writer.string(digest);
  }
  writer.endObject();
  writer.key("identifier");
  writer.string(seal.identifier);
  writer.key("mainExecutable");
  writer.string(seal.mainExecutable);
  writer.key("nestedCode");
  writer.beginArray();
  for (const std::string& path : seal.nestedCode) writer.string(path);
  writer.endArray();
  writer.key("schemaVersion");
  writer.int64(kSchemaVersion);
  if (seal.teamIdentifier) {
    writer.key("teamIdentifier");
    writer.string(*seal.teamIdentifier);
  }
  writer.endObject();
  // The line feed belongs to the signed bytes, so a copy of the seal without it is a different
  // message.
  out.push_back('\n');
  return out;
}

std::string encodeSignatureDocument(const CodeSignatureDocument& document) {
  std::string out;
  support::json::Writer writer(out, detail::canonicalSettings());
  writer.beginObject();
  writer.key("certificates");
  writer.beginArray();
  for (const Certificate& certificate : document.certificates) detail::writeCertificate(writer, certificate);
  writer.endArray();
  writer.key("schemaVersion");
  writer.int64(kSchemaVersion);
  writer.key("signature");
  writer.string(support::base64Encode(document.signature));
  writer.endObject();
  out.push_back('\n');
  return out;
}

Result<CodeSeal> decodeSeal(std::string_view json) {
  return detail::decodeDocument<CodeSeal>(json, CodeSignError::signatureMalformed, "seal", readSeal);
}

Result<CodeSignatureDocument> decodeSignatureDocument(std::string_view json) {
  return detail::decodeDocument<CodeSignatureDocument>(json, CodeSignError::signatureMalformed, "signature",
                                                       readSignatureDocument);
}

// Takes the seal bytes as they are. Pass the stored bytes, not a re-encoded CodeSeal, since any
// difference in spacing or key order changes the message. The label in front keeps a signature
// over a seal from also being one over the bare JSON.
std::string sealSignedBytes(std::string_view sealBytes) {
  std::string message(kSealLabel);
  message.append(sealBytes);
  return message;
}

}  // namespace platform::codesign
