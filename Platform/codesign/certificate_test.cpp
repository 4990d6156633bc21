/*
 * Checks the certificate format through the exact text of a fixed record, the signatures of
 * freshly issued ones and the refusal of damaged files. The fixed record and its JSON are a
 * matched pair, so a change to one needs the same change in the other. Apart from two short
 * literal texts, the malformed cases are edits of that JSON.
 */
#include "Platform/codesign/certificate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::codesign {
namespace {

// The key and signature are filler bytes, so this record serves encoding tests and does not
// verify. Its texts hold quotes, which must come out escaped, and slashes, which must stay bare.
Certificate fixedCertificate() {
  Certificate certificate;
  certificate.serialNumber = "0123456789abcdef0123456789abcdef";
  certificate.subject = {{"CN", "Kivo/Dev \"signer\""}, {"OU", "TEAM123456"}};
  certificate.publicKey = support::Bytes(std::vector<std::uint8_t>(32, 0x11));
  certificate.issuerKeyID = std::string(64, 'a');
  certificate.isAuthority = true;
  certificate.fields = {{"1.2.840.113635.100.6.1.13", ""}, {"1.2.3", "a/b"}};
  certificate.signature = support::Bytes(std::vector<std::uint8_t>(64, 0xfe));
  return certificate;
}

// Keys are sorted inside the maps as well: 1.2.3 precedes 1.2.840 because the character 3 sorts
// before 8. Three bytes of 0x11 encode as ERER, and the 32-byte key takes 44 characters, the last
// one padding.
const std::string kFixedForm =
    R"({"fields":{"1.2.3":"a/b","1.2.840.113635.100.6.1.13":""},"isAuthority":true,)"
    R"("issuerKeyID":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("publicKey":"ERERERERERERERERERERERERERERERERERERERERERE=","schemaVersion":1,)"
    R"("serialNumber":"0123456789abcdef0123456789abcdef",)"
    R"("signature":"/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/g==",)"
    R"("subject":{"CN":"Kivo/Dev \"signer\"","OU":"TEAM123456"}})";

TEST(Certificate, FileFormIsPinnedAndReadsBack) {
  EXPECT_EQ(encodeCertificate(fixedCertificate()), kFixedForm);
  const Result<Certificate> decoded = decodeCertificate(kFixedForm);
  ASSERT_TRUE(decoded.ok()) << decoded.failure().describe();
  EXPECT_EQ(*decoded, fixedCertificate());
}

TEST(Certificate, SignedBytesAreTheLabelAndEveryOtherMember) {
  std::string unsigned_ = kFixedForm;
  const std::size_t at = unsigned_.find(R"("signature":)");
  // Erases from the opening quote of the key through the comma that ends the member. This relies
  // on subject following the signature and on base64 containing no comma.
  unsigned_.erase(at, unsigned_.find(',', at) + 1 - at);
  EXPECT_EQ(certificateSignedBytes(fixedCertificate()), "kivo-certificate-v1\n" + unsigned_);
}

TEST(Certificate, IssuedCertificatesVerifyAgainstTheirIssuerOnly) {
  const auto anchorKey = crypto::Ed25519PrivateKey::generate();
  const auto leafKey = crypto::Ed25519PrivateKey::generate();
  const Result<Certificate> leaf =
      issueCertificate({{{"CN", "leaf"}}, {{"1.2.3", "x"}}, false}, leafKey.publicKey(), anchorKey);
  ASSERT_TRUE(leaf.ok());
  const std::vector<std::uint8_t> anchor = anchorKey.publicKey().rawRepresentation();
  const std::vector<std::uint8_t> other = leafKey.publicKey().rawRepresentation();
  EXPECT_TRUE(isSignedBy(*leaf, anchor));
  // The leaf's own key is well formed but did not issue the certificate, so its keyID differs from
  // issuerKeyID and the answer is false before any signature is checked.
  EXPECT_FALSE(isSignedBy(*leaf, other));
  const Result<Certificate> again = decodeCertificate(encodeCertificate(*leaf));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *leaf);
  EXPECT_TRUE(isSignedBy(*again, anchor));

  // Both templates fail in validContents, before a serial number is drawn or anything is signed.
  EXPECT_EQ(issueCertificate({{{"cn!", "x"}}, {}, false}, leafKey.publicKey(), anchorKey).error(),
            CodeSignError::signingFailed);
  EXPECT_EQ(issueCertificate({{}, {{"not-an-oid", "x"}}, false}, leafKey.publicKey(), anchorKey).error(),
            CodeSignError::signingFailed);
}

// Changes the first occurrence only. If the pattern is no longer in the text, the expectation
// names it and the text comes back unedited.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Certificate, MalformedFilesAreRefused) {
  // Several rows isolate one rule. The repeated isAuthority has the same value both times, so
  // repetition alone is refused; ERER is valid base64 but decodes to three bytes; the repeated
  // 1.2.3 sits in the nested map; and 1025 characters is one past the limit.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"unknown key", replaced(kFixedForm, R"({"fields")", R"({"extra":1,"fields")")},
      {"repeated key", replaced(kFixedForm, R"({"fields")", R"({"isAuthority":true,"fields")")},
      {"missing key", replaced(kFixedForm, R"("isAuthority":true,)", "")},
      {"null value", replaced(kFixedForm, R"("isAuthority":true)", R"("isAuthority":null)")},
      {"mistyped value", replaced(kFixedForm, R"("isAuthority":true)", R"("isAuthority":"yes")")},
      {"other schema", replaced(kFixedForm, R"("schemaVersion":1)", R"("schemaVersion":2)")},
      {"upper-case issuer", replaced(kFixedForm, std::string(64, 'a'), std::string(64, 'A'))},
      {"short serial", replaced(kFixedForm, "0123456789abcdef0123456789abcdef", "0123")},
      {"short key", replaced(kFixedForm, "ERERERERERERERERERERERERERERERERERERERERERE=", "ERER")},
      {"key not base64", replaced(kFixedForm, "ERERERERERERERERERERERERERERERERERERERERERE=", "!!!!")},
      {"invalid field identifier", replaced(kFixedForm, R"("1.2.3")", R"("x.y")")},
      {"repeated field", replaced(kFixedForm, R"("1.2.3":"a/b")", R"("1.2.3":"a/b","1.2.3":"c")")},
      {"invalid subject name", replaced(kFixedForm, R"("OU":)", R"("O U":)")},
      {"subject value not text", replaced(kFixedForm, R"("OU":"TEAM123456")", R"("OU":7)")},
      {"subject value too long", replaced(kFixedForm, "TEAM123456", std::string(1025, 'x'))},
  };
  for (const auto& [name, json] : cases) {
    const Result<Certificate> decoded = decodeCertificate(json);
    ASSERT_FALSE(decoded.ok()) << name;
    EXPECT_EQ(decoded.error(), CodeSignError::signatureMalformed) << name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(decoded.failure().detail.rfind("certificate: ", 0), 0u) << name << ": " << decoded.failure().detail;
  }
}

}  // namespace
}  // namespace platform::codesign
