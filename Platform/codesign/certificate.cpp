#include "Platform/codesign/certificate.h"

#include "Platform/codesign/document_fields.h"
#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/secure_random.h"
#include "Platform/crypto/sha256.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"

namespace platform::codesign {

namespace {

constexpr std::string_view kSignedLabel = "kivo-certificate-v1\n";
constexpr std::size_t kMaximumAttributes = 16;
constexpr std::size_t kMaximumFields = 64;
constexpr std::size_t kMaximumValueBytes = 1024;
constexpr std::int64_t kSchemaVersion = 1;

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

}  // namespace

std::string keyID(crypto::ByteView publicKey) { return support::hex::encodeHex(crypto::sha256(publicKey)); }

namespace detail {

void writeCertificate(support::json::Writer& writer, const Certificate& certificate, bool withSignature) {
    writer.beginObject();
    writer.key("fields");
    writeTextMap(writer, TextMap(certificate.fields.begin(), certificate.fields.end()));
    writer.key("isAuthority");
    writer.boolean(certificate.isAuthority);
    writer.key("issuerKeyID");
    writer.string(certificate.issuerKeyID);
    writer.key("publicKey");
    writer.string(support::base64Encode(certificate.publicKey));
    writer.key("schemaVersion");
    writer.int64(kSchemaVersion);
    writer.key("serialNumber");
    writer.string(certificate.serialNumber);
    if (withSignature) {
        writer.key("signature");
        writer.string(support::base64Encode(certificate.signature));
    }
    writer.key("subject");
    writeTextMap(writer, TextMap(certificate.subject.begin(), certificate.subject.end()));
    writer.endObject();
}

Certificate readCertificate(const support::json::Node& node) {
    requireKeys(node, "certificate",
                {"fields", "isAuthority", "issuerKeyID", "publicKey", "schemaVersion", "serialNumber", "signature", "subject"});
    if (requiredInteger(node, "schemaVersion") != kSchemaVersion) throw DocumentError("unsupported certificate schemaVersion");
    Certificate certificate;
    TextMap fields = requiredTextMap(node, "fields", isObjectIdentifier, kMaximumFields, kMaximumValueBytes);
    certificate.fields.insert(fields.begin(), fields.end());
    TextMap subject = requiredTextMap(node, "subject", isSubjectAttributeName, kMaximumAttributes, kMaximumValueBytes);
    certificate.subject.insert(subject.begin(), subject.end());
    certificate.isAuthority = requiredBoolean(node, "isAuthority");
    certificate.issuerKeyID = requiredText(node, "issuerKeyID", 64);
    if (!support::hex::isLowercaseSHA256Hex(certificate.issuerKeyID)) throw DocumentError("\"issuerKeyID\" is not 64 lower-case hex digits");
    certificate.serialNumber = requiredText(node, "serialNumber", 32);
    if ((certificate.serialNumber.size() != 32 || !support::hex::isLowercaseHex(certificate.serialNumber))) throw DocumentError("\"serialNumber\" is not 32 lower-case hex digits");
    certificate.publicKey = requiredBase64(node, "publicKey", crypto::ed25519KeySize);
    certificate.signature = requiredBase64(node, "signature", crypto::ed25519SignatureSize);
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
    return detail::decodeDocument<Certificate>(json, CodeSignError::signatureMalformed, "certificate",
                                               [](const support::json::Node& root) { return detail::readCertificate(root); });
}

bool isSignedBy(const Certificate& certificate, crypto::ByteView issuerPublicKey) {
    if (issuerPublicKey.size() != crypto::ed25519KeySize) return false;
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
