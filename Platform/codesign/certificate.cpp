/*
 * Issues, encodes, decodes and verifies certificates. The signed bytes and the file form both go
 * through writeCertificate, which copies the record into a described struct for the codec, so
 * signer and verifier rebuild the same text from the same members. Reading goes through an object
 * check, a search for repeated keys, the codec and then the value checks, and a refusal on the way
 * is thrown as DocumentError. Issuing has to fill every other member before it signs.
 */
#include "Platform/codesign/certificate.h"

#include <boost/describe/class.hpp>
#include <set>

#include "Platform/codesign/document_fields.h"
#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/secure_random.h"
#include "Platform/crypto/sha256.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace platform::codesign {

namespace {

// The label leads the signed bytes but is not part of the JSON, so a signature over the bare JSON,
// or over the same JSON under another label, does not verify as a certificate's.
constexpr std::string_view kSignedLabel = "kivo-certificate-v1\n";
constexpr std::size_t kMaximumAttributes = 16;
constexpr std::size_t kMaximumFields = 64;
constexpr std::size_t kMaximumValueBytes = 1024;
constexpr std::int64_t kSchemaVersion = 1;

// Issuing applies the name rules and limits that checkTextMap applies on reading. They must stay
// in step, or a certificate could be issued that decodeCertificate then refuses. The limits are
// inclusive: a value of 1024 bytes passes and one of 1025 does not. Empty maps and empty values
// pass.
bool validContents(const Certificate& certificate) {
  if (certificate.subject.size() > kMaximumAttributes || certificate.fields.size() > kMaximumFields) return false;
  for (const auto& [name, value] : certificate.subject) {
    if (!isSubjectAttributeName(name) || value.size() > kMaximumValueBytes) return false;
  }
  for (const auto& [oid, value] : certificate.fields) {
    if (!isObjectIdentifier(oid) || value.size() > kMaximumValueBytes) return false;
  }
  return true;
}

using detail::DocumentError;
using detail::TextMap;

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The file form: every member but the signature is what the issuer signs; the whole record is
// what a file holds. Keys are written sorted, so the signature falls where it always has.
struct CertificateBody {
  TextMap fields;
  bool isAuthority = false;
  std::string issuerKeyID;
  support::Bytes publicKey;
  std::int64_t schemaVersion = kSchemaVersion;
  std::string serialNumber;
  TextMap subject;
};
// The described member names are the JSON keys. Renaming, adding or removing one changes the
// signed bytes, and signatures made before would stop verifying.
BOOST_DESCRIBE_STRUCT(CertificateBody, (),
                      (fields, isAuthority, issuerKeyID, publicKey, schemaVersion, serialNumber, subject))

struct CertificateFile : CertificateBody {
  support::Bytes signature;
};
// Naming CertificateBody as a base brings its seven members into the file form beside the
// signature.
BOOST_DESCRIBE_STRUCT(CertificateFile, (CertificateBody), (signature))

void refuseUnknownKey(std::string_view key) { throw DocumentError("unknown key " + quoted(key) + " in certificate"); }

// Rewords codec errors as DocumentError. An error at the root has an empty coding path, so the
// word certificate stands in for the key.
void explainDecodingError(const support::json::DecodingError& error) {
  if (error.kind() == support::json::DecodingErrorKind::keyNotFound) {
    throw DocumentError("missing key " + quoted(error.codingPath()));
  }
  const std::string path = error.codingPath();
  throw DocumentError((path.empty() ? std::string("certificate") : quoted(path)) + ": " + error.debugDescription());
}

// Strict, as for every signature document: unknown keys and nulls are refused, every member is
// required.
constexpr support::json::ReadingRules jsonReadingRules(const CertificateFile*) {
  // The pointer parameter is unnamed and never read; its type is what ties these rules to
  // CertificateFile.
  support::json::ReadingRules rules;
  rules.unknownKeys = support::json::UnknownKeys::refuse;
  rules.explicitNull = support::json::ExplicitNull::refuse;
  rules.onUnknownKey = refuseUnknownKey;
  rules.mapError = explainDecodingError;
  return rules;
}

// The codec lets the first of repeated keys hold; a signature document refuses them, in the
// record and in its two maps.
void refuseRepeatedKeys(const support::json::Node& object, std::string_view what, bool nested) {
  // A value that is not an object is passed over and left to the type checks of decoding. The
  // recursion passes false for nested, so the search goes exactly one level down, which is enough
  // for fields and subject because their values are texts. With "1.2.3" twice in fields, the
  // second emplace reports no insertion and the error names both the key and fields.
  if (object.type() != support::json::NodeType::object) return;
  std::set<std::string, std::less<>> seen;
  object.forEachMember([&](std::string_view key, const support::json::Node& value) {
    if (!seen.emplace(key).second) throw DocumentError("repeated key " + quoted(key) + " in " + std::string(what));
    if (nested) refuseRepeatedKeys(value, key, false);
  });
}

void checkTextMap(const TextMap& map, std::string_view what, bool (*validKey)(std::string_view),
                  std::size_t maximumEntries) {
  // The count is checked first, so an oversized map is refused without walking its entries.
  if (map.size() > maximumEntries) throw DocumentError(std::string(what) + " has too many entries");
  for (const auto& [key, value] : map) {
    if (!validKey(key)) throw DocumentError("invalid key " + quoted(key) + " in " + std::string(what));
    if (value.size() > kMaximumValueBytes) throw DocumentError(quoted(key) + " is too long");
  }
}

// What the member types cannot say: the schema, the map keys and sizes, the hex and key forms.
void checkValues(const CertificateFile& file) {
  if (file.schemaVersion != kSchemaVersion) throw DocumentError("unsupported certificate schemaVersion");
  checkTextMap(file.fields, "fields", isObjectIdentifier, kMaximumFields);
  checkTextMap(file.subject, "subject", isSubjectAttributeName, kMaximumAttributes);
  if (!support::hex::isLowercaseSHA256Hex(file.issuerKeyID)) {
    throw DocumentError("\"issuerKeyID\" is not 64 lower-case hex digits");
  }
  // Thirty-two digits are the 16 random bytes that issueCertificate draws, at two digits a byte.
  if (file.serialNumber.size() != 32 || !support::hex::isLowercaseHex(file.serialNumber)) {
    throw DocumentError("\"serialNumber\" is not 32 lower-case hex digits");
  }
  // The codec has already turned the base64 into bytes, so this and the signature check below
  // compare raw lengths, not text lengths.
  if (file.publicKey.size() != crypto::ed25519KeySize) {
    throw DocumentError("\"publicKey\" is not base64 of the right length");
  }
  if (file.signature.size() != crypto::ed25519SignatureSize) {
    throw DocumentError("\"signature\" is not base64 of the right length");
  }
}

// Certificate has no schemaVersion, so the default in CertificateBody supplies it. Reading refuses
// any other version, and so re-encoding a decoded record cannot change that member.
CertificateBody bodyOf(const Certificate& certificate) {
  CertificateBody body;
  body.fields = certificate.fields;
  body.isAuthority = certificate.isAuthority;
  body.issuerKeyID = certificate.issuerKeyID;
  body.publicKey = certificate.publicKey;
  body.serialNumber = certificate.serialNumber;
  body.subject = certificate.subject;
  return body;
}

}  // namespace

std::string keyID(crypto::ByteView publicKey) { return support::hex::encodeHex(crypto::sha256(publicKey)); }

namespace detail {

void writeCertificate(support::json::Writer& writer, const Certificate& certificate, bool withSignature) {
  if (!withSignature) return support::json::encodeValue(writer, bodyOf(certificate));
  CertificateFile file;
  // The cast assigns only the base part; the signature is a member of the derived struct and is
  // set separately.
  static_cast<CertificateBody&>(file) = bodyOf(certificate);
  file.signature = certificate.signature;
  support::json::encodeValue(writer, file);
}

Certificate readCertificate(const support::json::Node& node) {
  if (node.type() != support::json::NodeType::object) throw DocumentError("certificate is not an object");
  // This has to look at the node tree before decodeValue runs: the codec keeps the first of two
  // equal keys, and the second would leave no trace in the struct.
  refuseRepeatedKeys(node, "certificate", true);
  CertificateFile file;
  support::json::decodeValue(node, file);
  checkValues(file);
  Certificate certificate;
  // Members are moved out only after checkValues has accepted them, and file is not used again.
  certificate.serialNumber = std::move(file.serialNumber);
  certificate.subject = std::move(file.subject);
  certificate.publicKey = std::move(file.publicKey);
  certificate.issuerKeyID = std::move(file.issuerKeyID);
  certificate.isAuthority = file.isAuthority;
  certificate.fields = std::move(file.fields);
  certificate.signature = std::move(file.signature);
  return certificate;
}

}  // namespace detail

std::string certificateSignedBytes(const Certificate& certificate) {
  std::string out(kSignedLabel);
  support::json::Writer writer(out, detail::canonicalSettings());
  detail::writeCertificate(writer, certificate, false);
  return out;
}

std::string encodeCertificate(const Certificate& certificate) {
  std::string out;
  support::json::Writer writer(out, detail::canonicalSettings());
  detail::writeCertificate(writer, certificate, true);
  return out;
}

Result<Certificate> decodeCertificate(std::string_view json) {
  return detail::decodeDocument<Certificate>(
      json, CodeSignError::signatureMalformed, "certificate",
      [](const support::json::Node& root) { return detail::readCertificate(root); });
}

bool isSignedBy(const Certificate& certificate, crypto::ByteView issuerPublicKey) {
  // A key of the wrong length gives a plain false before it is hashed or parsed.
  if (issuerPublicKey.size() != crypto::ed25519KeySize) return false;
  // The issuerKeyID is only the record's own statement, so a match is necessary but not enough,
  // and the signature decides. The issuer's isAuthority plays no part here, because only its key
  // is passed in.
  if (certificate.issuerKeyID != keyID(issuerPublicKey)) return false;
  crypto::Ed25519PublicKey issuer = crypto::Ed25519PublicKey::fromRawRepresentation(issuerPublicKey);
  return issuer.isValidSignature(certificate.signature, crypto::bytesOf(certificateSignedBytes(certificate)));
}

CertificateFacts factsOf(const Certificate& certificate) {
  CertificateFacts facts;
  facts.subject.insert(certificate.subject.begin(), certificate.subject.end());
  facts.fields.insert(certificate.fields.begin(), certificate.fields.end());
  return facts;
}

Result<Certificate> issueCertificate(const CertificateTemplate& contents, const crypto::Ed25519PublicKey& subjectKey,
                                     const crypto::Ed25519PrivateKey& issuerKey) {
  Certificate certificate;
  certificate.subject = contents.subject;
  certificate.fields = contents.fields;
  certificate.isAuthority = contents.isAuthority;
  if (!validContents(certificate)) return Failure{CodeSignError::signingFailed, "invalid subject or field names"};
  std::vector<std::uint8_t> key = subjectKey.rawRepresentation();
  certificate.publicKey = support::Bytes(key.begin(), key.end());
  certificate.issuerKeyID = keyID(issuerKey.publicKey().rawRepresentation());
  // The serial number, like the key and issuer identifier above, is covered by the signature and
  // must be in place before certificateSignedBytes runs. Changing any member but the signature
  // afterwards makes isSignedBy fail.
  certificate.serialNumber = support::hex::encodeHex(crypto::randomBytes(16));
  try {
    std::vector<std::uint8_t> signature = issuerKey.sign(crypto::bytesOf(certificateSignedBytes(certificate)));
    certificate.signature = support::Bytes(signature.begin(), signature.end());
  } catch (const std::exception&) {
    // Texts that are not UTF-8 cannot be written as JSON.
    return Failure{CodeSignError::signingFailed, "subject or field values are not UTF-8 text"};
  }
  return certificate;
}

}  // namespace platform::codesign
