// Signing certificates: small JSON records (not X.509) binding an Ed25519 public key to a
// subject (CN, O, OU = team identifier) and to extension fields named by object identifier,
// signed by the key of their issuer. An anchor is a self-signed authority certificate; a leaf
// signs code; an intermediate authority may stand between them.
//
// The signature covers the canonical JSON of every other member, prefixed by a domain label,
// so a record read back and re-encoded yields exactly the signed bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Platform/codesign/codesign_error.h"
#include "Platform/codesign/requirement.h"
#include "Platform/crypto/ed25519.h"
#include "Support/base64/base64.h"
#include "Support/json/node.h"
#include "Support/json/writer.h"

namespace platform::codesign {

struct Certificate {
  std::string serialNumber;                                 // 32 lower-case hex digits
  std::map<std::string, std::string, std::less<>> subject;  // attribute (letters) -> text
  support::Bytes publicKey;                                 // raw Ed25519 key, 32 bytes
  std::string issuerKeyID;                                  // keyID() of the issuer's key
  bool isAuthority = false;                                 // may sign certificates, not code
  std::map<std::string, std::string, std::less<>> fields;   // extension OID -> value ("" = marker)
  support::Bytes signature;                                 // 64 bytes by the issuer's key

  friend bool operator==(const Certificate&, const Certificate&) = default;
};

// Lower-case hex SHA-256 of a raw public key: how certificates name their issuer.
std::string keyID(crypto::ByteView publicKey);

// The bytes the issuer signs: a domain label and the canonical JSON without "signature".
std::string certificateSignedBytes(const Certificate& certificate);

// Canonical JSON of the whole record.
std::string encodeCertificate(const Certificate& certificate);

// The record from its JSON; signatureMalformed (with the reason) for unknown, missing,
// repeated or mistyped keys and out-of-range values.
Result<Certificate> decodeCertificate(std::string_view json);

// True when `certificate` names `issuerPublicKey` as its issuer and the issuer's signature
// over it verifies.
bool isSignedBy(const Certificate& certificate, crypto::ByteView issuerPublicKey);

// What a requirement sees of a certificate.
CertificateFacts factsOf(const Certificate& certificate);

// What a new certificate states; the key and the issuer come from the call.
struct CertificateTemplate {
  std::map<std::string, std::string, std::less<>> subject;
  std::map<std::string, std::string, std::less<>> fields;
  bool isAuthority = false;
};

// A certificate for `subjectKey`, signed by `issuerKey` (the same key for an anchor).
// signingFailed for subject names, field identifiers or sizes that decoding would refuse.
Result<Certificate> issueCertificate(const CertificateTemplate& contents, const crypto::Ed25519PublicKey& subjectKey,
                                     const crypto::Ed25519PrivateKey& issuerKey);

namespace detail {
// For documents that embed certificates. readCertificate throws DocumentError.
Certificate readCertificate(const support::json::Node& node);
void writeCertificate(support::json::Writer& writer, const Certificate& certificate, bool withSignature = true);
}  // namespace detail

}  // namespace platform::codesign
