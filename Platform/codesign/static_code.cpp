/*
 * Verifies signed code on disk, from its certificates down to the bytes of its files. Trust passes
 * along a chain: a configured anchor vouches for the leaf certificate, the leaf's key for the
 * seal, and the seal for the files and nested code. verifyAtDepth() checks in that order and
 * evaluates the caller's requirement last, on facts taken from what was verified.
 * signingInformation() and designatedRequirement() only read and decode, so what they return is
 * the code's own claim. Signature and content are read through one root descriptor.
 */
#include "Platform/codesign/static_code.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include "Platform/codesign/sealed_content.h"
#include "Platform/crypto/ed25519.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/no_follow_open.h"

namespace platform::codesign {

namespace {

// The outermost code is at depth 0. A deep check accepts depths 0 to 7 and refuses code at depth 8
// even if it has no nested code itself.
constexpr int kMaximumNestingDepth = 8;

struct SignatureFiles {
  // The bytes as read are kept beside the decoded seal, because the signature is checked over them
  // and not over a new encoding.
  std::string sealBytes;
  CodeSeal seal;
  CodeSignatureDocument signature;
};

// A document missing from an existing signature directory is malformed, not unsigned. Failures of
// the open keep the system's message, the others get a fixed text.
Result<std::string> readSignatureFile(int directoryFd, std::string_view name, std::size_t limit) {
  fs::Result<std::string> bytes = fs::readRegularFile(directoryFd, name, limit);
  if (!bytes) {
    const fs::SysError& error = bytes.error();
    if (error.call == "openat")
      return Failure{CodeSignError::signatureMalformed, std::string(name) + ": " + error.message()};
    if (fs::isNotRegularFile(error)) {
      return Failure{CodeSignError::signatureMalformed, std::string(name) + " is not a regular file"};
    }
    return Failure{CodeSignError::signatureMalformed, std::string(name) + " is unreadable or too large"};
  }
  return std::move(bytes.value());
}

// The signature directory holds the two documents and nothing else: anything placed there
// would escape the seal.
Status checkSignatureDirectoryEntries(int directoryFd) {
  fs::Result<fs::UniqueFd> copy = fs::openAt(directoryFd, ".", O_RDONLY | O_DIRECTORY);
  if (!copy) return Failure{CodeSignError::signatureMalformed, "cannot list the signature directory"};
  DIR* stream = ::fdopendir(copy->get());
  if (stream == nullptr) return Failure{CodeSignError::signatureMalformed, "cannot list the signature directory"};
  copy->release();
  // Stays a success unless an entry is refused.
  Status result;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name(entry->d_name);
    // A missing document goes unnoticed here; reading it fails later.
    if (name == "." || name == ".." || name == kSealFileName || name == kSignatureFileName) continue;
    result = Failure{CodeSignError::signatureMalformed, "unexpected file in the signature directory"};
    // Leaves the loop instead of returning, so that the stream is still closed.
    break;
  }
  ::closedir(stream);
  return result;
}

Result<fs::UniqueFd> openRoot(const CodeLocation& location) {
  fs::Result<fs::UniqueFd> root = fs::openNoSymlinks(AT_FDCWD, location.root, O_RDONLY | O_DIRECTORY);
  if (!root) return Failure{CodeSignError::codeNotFound, root.error().message()};
  return std::move(root.value());
}

Result<SignatureFiles> readSignature(int rootFd, const CodeLocation& location) {
  fs::Result<fs::UniqueFd> directory =
      fs::openNoSymlinks(rootFd, location.signatureDirectory, O_RDONLY | O_DIRECTORY, 0, fs::Containment::beneath);
  if (!directory) {
    // Only an absent directory means unsigned code. Any other failure to open it is reported as a
    // malformed signature.
    if (directory.error().code == ENOENT) return CodeSignError::codeUnsigned;
    return Failure{CodeSignError::signatureMalformed, directory.error().message()};
  }
  Status entries = checkSignatureDirectoryEntries(directory->get());
  if (!entries) return entries.failure();
  Result<std::string> sealBytes = readSignatureFile(directory->get(), kSealFileName, kMaximumSealBytes);
  if (!sealBytes) return sealBytes.failure();
  Result<std::string> signatureBytes = readSignatureFile(directory->get(), kSignatureFileName, kMaximumSignatureBytes);
  if (!signatureBytes) return signatureBytes.failure();
  Result<CodeSignatureDocument> signature = decodeSignatureDocument(*signatureBytes);
  if (!signature) return signature.failure();
  // Decoded before its signature has been checked, so callers must treat these values as claims
  // until verifyAtDepth() has done so.
  Result<CodeSeal> seal = decodeSeal(*sealBytes);
  if (!seal) return seal.failure();
  return SignatureFiles{std::move(sealBytes.value()), std::move(seal.value()), std::move(signature.value())};
}

SigningInformation informationOf(const SignatureFiles& files, const CodeLocation& location) {
  SigningInformation information;
  information.identifier = files.seal.identifier;
  information.teamIdentifier = files.seal.teamIdentifier;
  information.entitlements = files.seal.entitlements;
  information.designatedRequirement = files.seal.designatedRequirement;
  information.certificates = files.signature.certificates;
  // With "/" as root, plain joining would give "//tool" instead of "/tool".
  information.mainExecutablePath =
      location.root == "/" ? "/" + location.mainExecutable : location.root + "/" + location.mainExecutable;
  return information;
}

std::optional<std::string> subjectUnit(const Certificate& certificate) {
  auto found = certificate.subject.find("OU");
  if (found == certificate.subject.end()) return std::nullopt;
  return found->second;
}

// Meant for two maps already known to differ. Missing and modified files come before unsealed
// ones: with a and b sealed but a and c found, and a unchanged, the result is "missing b".
Failure firstDifference(const std::map<std::string, std::string, std::less<>>& sealed,
                        const std::map<std::string, std::string, std::less<>>& found) {
  for (const auto& [path, digest] : sealed) {
    auto onDisk = found.find(path);
    if (onDisk == found.end()) return Failure{CodeSignError::sealBroken, "missing " + path};
    if (onDisk->second != digest) return Failure{CodeSignError::sealBroken, "modified " + path};
  }
  for (const auto& entry : found) {
    if (sealed.find(entry.first) == sealed.end())
      return Failure{CodeSignError::sealBroken, "unsealed file " + entry.first};
  }
  // Reached only if the maps are equal, which the caller rules out.
  return Failure{CodeSignError::sealBroken, {}};
}

}  // namespace

// Takes the leaf and at most one intermediate. The anchor comes from the trust settings and never
// from the signature, and is added to the chain that is returned.
Result<TrustedChain> evaluateChain(const std::vector<Certificate>& chain, const TrustSettings& trust) {
  if (chain.empty() || chain.size() > 2) return Failure{CodeSignError::signatureMalformed, "one or two certificates"};
  const Certificate& leaf = chain.front();
  if (leaf.isAuthority) return Failure{CodeSignError::signatureInvalid, "the leaf is an authority"};
  const Certificate* top = &leaf;
  if (chain.size() == 2) {
    const Certificate& intermediate = chain[1];
    if (!intermediate.isAuthority) return Failure{CodeSignError::signatureInvalid, "the intermediate is no authority"};
    // A configured anchor has its place above the chain, so its key may not also appear as the
    // intermediate.
    if (trust.anchorWithKeyID(keyID(intermediate.publicKey)) != nullptr) {
      return Failure{CodeSignError::signatureInvalid, "an anchor stands as intermediate"};
    }
    if (!isSignedBy(leaf, intermediate.publicKey)) {
      return Failure{CodeSignError::signatureInvalid, "the leaf is not signed by the intermediate"};
    }
    top = &intermediate;
  }
  // The key identifier only selects the anchor to try; it is the signature check below that proves
  // the link.
  const TrustAnchor* anchor = trust.anchorWithKeyID(top->issuerKeyID);
  if (anchor == nullptr) return CodeSignError::anchorUntrusted;
  if (!isSignedBy(*top, anchor->certificate.publicKey)) {
    return Failure{CodeSignError::signatureInvalid, "the chain is not signed by its anchor"};
  }
  TrustedChain trusted;
  trusted.anchor = anchor->role;
  trusted.certificates = chain;
  // The anchor goes last, so a leaf alone gives two certificates and a leaf with an intermediate
  // gives three. Requirement slots count on this order.
  trusted.certificates.push_back(anchor->certificate);
  return trusted;
}

// Only locates the code. Whether it is signed shows when a later call reads the signature.
Result<StaticCode> StaticCode::createWithPath(std::string_view path) {
  Result<CodeLocation> location = locateCode(path);
  if (!location) return location.failure();
  return StaticCode(std::move(location.value()));
}

std::string StaticCode::mainExecutablePath() const {
  return location_.root == "/" ? "/" + location_.mainExecutable : location_.root + "/" + location_.mainExecutable;
}

Result<SigningInformation> StaticCode::signingInformation() const {
  Result<fs::UniqueFd> root = openRoot(location_);
  if (!root) return root.failure();
  Result<SignatureFiles> files = readSignature(root->get(), location_);
  if (!files) return files.failure();
  return informationOf(*files, location_);
}

// Parses the text the seal states about itself, without verifying the seal.
Result<Requirement> StaticCode::designatedRequirement() const {
  Result<SigningInformation> information = signingInformation();
  if (!information) return information.failure();
  return Requirement::parse(information->designatedRequirement);
}

Status StaticCode::checkValidity(const TrustSettings& trust, const Requirement* requirement,
                                 ValidityOptions options) const {
  Result<VerifiedCode> verified = verify(trust, requirement, options);
  // Keeps only the outcome; verify() runs the same checks and also returns the facts.
  if (!verified) return verified.failure();
  return {};
}

Result<VerifiedCode> StaticCode::verify(const TrustSettings& trust, const Requirement* requirement,
                                        ValidityOptions options) const {
  return verifyAtDepth(trust, requirement, options, 0);
}

// Does the work of verify() for the outer code and for each nested one. `requirement` may be null,
// which skips the last check.
Result<VerifiedCode> StaticCode::verifyAtDepth(const TrustSettings& trust, const Requirement* requirement,
                                               ValidityOptions options, int depth) const {
  Result<fs::UniqueFd> root = openRoot(location_);
  if (!root) return root.failure();
  Result<SignatureFiles> files = readSignature(root->get(), location_);
  if (!files) return files.failure();

  // Trust first: nothing in the seal is believed before its signature verifies.
  Result<TrustedChain> chain = evaluateChain(files->signature.certificates, trust);
  if (!chain) return chain.failure();
  const Certificate& leaf = files->signature.certificates.front();
  // This key may be used because evaluateChain() has just tied the leaf to an anchor.
  crypto::Ed25519PublicKey leafKey = crypto::Ed25519PublicKey::fromRawRepresentation(leaf.publicKey);
  if (!leafKey.isValidSignature(files->signature.signature, crypto::bytesOf(sealSignedBytes(files->sealBytes)))) {
    return Failure{CodeSignError::signatureInvalid, "the seal signature does not verify"};
  }
  const CodeSeal& seal = files->seal;
  // Both sides are optional, so a seal without a team matches only a leaf without a unit.
  if (seal.teamIdentifier != subjectUnit(leaf)) {
    return Failure{CodeSignError::signatureInvalid, "the team differs from the certificate's unit"};
  }
  // Ties the seal to the executable that was located, whose path and identity are reported below.
  if (seal.mainExecutable != location_.mainExecutable) {
    return Failure{CodeSignError::sealBroken, "the seal names another main executable"};
  }

  // Both lists come from the seal, whose signature has verified by now, so what is on disk cannot
  // declare itself nested code.
  Result<SealedContent> content = readSealedContent(root->get(), location_, &seal.nestedCode, &seal.files);
  if (!content) return content.failure();
  // The walk already refuses unlisted files; comparing the maps also catches missing and modified
  // ones.
  if (content->files != seal.files) return firstDifference(seal.files, content->files);
  // Equal maps do not show that the main executable was among the files hashed, and its identity
  // is dereferenced below.
  if (!content->mainExecutable) return Failure{CodeSignError::sealBroken, "missing " + seal.mainExecutable};

  // Without this option nested code is covered only by the digests of its two signature documents;
  // its own files are not read.
  if (options.deep) {
    if (depth >= kMaximumNestingDepth) return Failure{CodeSignError::sealBroken, "nested code nests too deeply"};
    for (const std::string& nested : seal.nestedCode) {
      Result<StaticCode> nestedCode = createWithPath(location_.root + "/" + nested);
      if (!nestedCode)
        return Failure{CodeSignError::sealBroken, "nested code " + nested + ": " + nestedCode.failure().describe()};
      // The caller's requirement is about the outer code, so nested code is checked against none.
      // The trust settings and options carry over, so its own nested code is checked too.
      Result<VerifiedCode> verified = nestedCode->verifyAtDepth(trust, nullptr, options, depth + 1);
      // Keeps the kind of error found inside and puts the nested path before its detail.
      if (!verified) return Failure{verified.error(), "nested code " + nested + ": " + verified.failure().detail};
    }
  }

  VerifiedCode verified;
  verified.information = informationOf(*files, location_);
  verified.chain = std::move(chain.value());
  verified.mainExecutable = *content->mainExecutable;
  verified.facts.identifier = seal.identifier;
  // Read from `verified`, because the chain was moved there above.
  verified.facts.anchor = verified.chain.anchor;
  verified.facts.entitlements = seal.entitlements;
  // Keeps the order leaf first, anchor last, which `leaf`, `root` and the numbered slots rely on.
  for (const Certificate& certificate : verified.chain.certificates)
    verified.facts.chain.push_back(factsOf(certificate));
  // Comes last, so an unsatisfied requirement is reported only for code that passed every check
  // above.
  if (requirement != nullptr && !requirement->evaluate(verified.facts)) return CodeSignError::requirementUnsatisfied;
  return verified;
}

}  // namespace platform::codesign
