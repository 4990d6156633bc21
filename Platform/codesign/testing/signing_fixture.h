// For tests only: trust anchors, signing identities and bundles made on the fly in a scratch
// directory, so that tests sign and verify real code without touching installed anchors.
//
//   SigningFixture world;
//   auto bundle = world.makeBundle(dir, "Korvane.app", "com.velmora.korvane", "/bin/true");
//   ASSERT_TRUE(signCode(bundle, world.developerIdentity("TEAM123456"), {}).ok());
//   EXPECT_TRUE(StaticCode::createWithPath(bundle)->checkValidity(world.trust).ok());
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Platform/codesign/certificate.h"
#include "Platform/codesign/code_location.h"
#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/crypto/ed25519.h"

namespace platform::codesign::testing {

// The key is the private half of the certificate's public key. It is kept so that further
// certificates can be issued under this one.
struct Authority {
  crypto::Ed25519PrivateKey key;
  Certificate certificate;
};

// Without an issuer the new key signs its own certificate, giving a root that TrustSettings::add
// accepts. With one, the issuer's key signs and the result is an intermediate, which add refuses
// as an anchor.
inline Authority makeAuthority(const std::string& commonName, const Authority* issuer = nullptr,
                               std::map<std::string, std::string, std::less<>> fields = {}) {
  crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
  CertificateTemplate contents;
  contents.subject["CN"] = commonName;
  contents.fields = std::move(fields);
  contents.isAuthority = true;
  Result<Certificate> certificate = issueCertificate(contents, key.publicKey(), issuer ? issuer->key : key);
  if (!certificate) throw std::runtime_error(certificate.failure().describe());
  return Authority{key, certificate.value()};
}

// Each call generates a new key, so two identities for the same team are different signers. When
// an intermediate is passed, the issuer is not consulted; the caller must have issued the
// intermediate under an anchor it wants the chain to reach.
inline SigningIdentity makeIdentity(const Authority& issuer, std::optional<std::string> team,
                                    std::map<std::string, std::string, std::less<>> fields = {},
                                    const Authority* intermediate = nullptr) {
  crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
  CertificateTemplate contents;
  contents.subject["CN"] = "Test Signer";
  if (team) contents.subject["OU"] = *team;
  contents.fields = std::move(fields);
  const Authority& signer = intermediate ? *intermediate : issuer;
  Result<Certificate> leaf = issueCertificate(contents, key.publicKey(), signer.key);
  if (!leaf) throw std::runtime_error(leaf.failure().describe());
  SigningIdentity identity{key, {leaf.value()}};
  // The order is leaf first, as evaluateChain expects. The anchor is left out, since the verifier
  // finds it in its trust settings.
  if (intermediate) identity.chain.push_back(intermediate->certificate);
  return identity;
}

class SigningFixture {
 public:
  // Both roots are ready before the body runs, because members are initialised before it. A
  // refused anchor throws, so a test can't go on with half its trust settings.
  SigningFixture()
      : platformAnchor(makeAuthority("Test Platform Root")), developerAnchor(makeAuthority("Test Developer Root")) {
    if (!trust.add(AnchorRole::platform, platformAnchor.certificate) ||
        !trust.add(AnchorRole::developer, developerAnchor.certificate)) {
      throw std::runtime_error("anchors refused");
    }
  }

  SigningIdentity developerIdentity(const std::string& team) const { return makeIdentity(developerAnchor, team); }
  // Having no team leaves the organisational unit out of the leaf's subject.
  SigningIdentity platformIdentity() const { return makeIdentity(platformAnchor, std::nullopt); }

  // Lays out <directory>/<name> as a bundle whose main executable is a copy of `executable`.
  static std::string makeBundle(const std::string& directory, const std::string& name, const std::string& identifier,
                                const std::string& executable, const std::string& executableName = "main") {
    namespace stdfs = std::filesystem;
    stdfs::path bundle = stdfs::path(directory) / name;
    stdfs::create_directories(bundle / "Contents" / "MacOS");
    BundleInfo info;
    info.identifier = identifier;
    info.executable = executableName;
    info.version = "1";
    info.shortVersion = "1.0";
    writeFile((bundle / "Contents" / "Info.json").string(), encodeBundleInfo(info));
    stdfs::path target = bundle / "Contents" / "MacOS" / executableName;
    // Overwriting lets a bundle be laid out again at the same path; files added to it in the
    // meantime stay.
    stdfs::copy_file(executable, target, stdfs::copy_options::overwrite_existing);
    // The mode is replaced by 0755, whatever the source file had, so the copy can be executed and
    // its owner can rewrite it.
    stdfs::permissions(target, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                   stdfs::perms::others_read | stdfs::perms::others_exec);
    return bundle.string();
  }

  // Earlier contents are replaced, not appended to. The parent directory must exist: if the file
  // can't be opened, the stream is in a failed state and this throws.
  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
  }

  // The value is a list even for a single group, so requirements are tested against list
  // entitlements.
  static Entitlements appGroups(std::initializer_list<const char*> groups) {
    EntitlementValue::Array values;
    for (const char* group : groups) values.emplace_back(group);
    Entitlements entitlements;
    entitlements["com.apple.security.application-groups"] = EntitlementValue(std::move(values));
    return entitlements;
  }

  Authority platformAnchor;
  Authority developerAnchor;
  TrustSettings trust;
};

}  // namespace platform::codesign::testing
