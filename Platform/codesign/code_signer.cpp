/*
 * Signs code in three stages: check the identity and settle the seal's fields, read the content to
 * be sealed, then encode, sign and write. The root directory is opened once, and its descriptor
 * serves both for reading the content and for creating the signature directory. Both documents are
 * complete in memory before the signature directory is touched, so a failure in the earlier stages
 * leaves an existing signature as it was.
 */
#include "Platform/codesign/code_signer.h"

#include <fcntl.h>

#include "Platform/codesign/code_location.h"
#include "Platform/codesign/code_seal.h"
#include "Platform/codesign/requirement.h"
#include "Platform/codesign/sealed_content.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/no_follow_open.h"

namespace platform::codesign {

namespace {

Failure signingFailure(std::string detail) { return Failure{CodeSignError::signingFailed, std::move(detail)}; }

// Creates each missing component of `relative` under `rootFd` (0755) and opens the last.
Result<fs::UniqueFd> openSignatureDirectory(int rootFd, const std::string& relative) {
  // Opening "." gives a descriptor this function owns, so the loop can replace it without closing
  // the caller's rootFd. It is also the result when `relative` is empty.
  fs::Result<fs::UniqueFd> current = fs::openAt(rootFd, ".", O_RDONLY | O_DIRECTORY);
  if (!current) return signingFailure(current.error().message());
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string component = relative.substr(start, end - start);
    fs::Status made = fs::makeDirectoryAt(current->get(), component, 0755);
    // An existing directory is normal when code is signed again, so EEXIST is not a failure.
    if (!made && made.error().code != EEXIST) return signingFailure(made.error().message());
    // EEXIST may also mean a plain file or a link has that name. O_DIRECTORY and the refusal to
    // follow links turn those into an error here. For "a/b" the first round opens "a", and the
    // second creates and opens "b" relative to it.
    fs::Result<fs::UniqueFd> next = fs::openNoSymlinks(current->get(), component, O_RDONLY | O_DIRECTORY);
    if (!next) return signingFailure(component + ": " + next.error().message());
    current = std::move(next);
    start = end + 1;
  }
  return std::move(current.value());
}

std::optional<std::string> leafTeam(const Certificate& leaf) {
  auto found = leaf.subject.find("OU");
  if (found == leaf.subject.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Both values go through quoteRequirementString instead of being pasted in raw, so they stay
// string operands of the requirement. signCode parses this text just as it does one supplied by
// the caller.
std::string defaultDesignatedRequirement(std::string_view identifier, const std::optional<std::string>& team) {
  std::string text = "identifier " + quoteRequirementString(identifier) + " and anchor apple generic";
  if (team) text += " and certificate leaf[subject.OU] = " + quoteRequirementString(*team);
  return text;
}

Status signCode(std::string_view path, const SigningIdentity& identity, const SigningRequest& request) {
  // Must come first, since front() on an empty vector is undefined.
  if (identity.chain.empty() || identity.chain.size() > 2)
    return signingFailure("the chain holds one or two certificates");
  const Certificate& leaf = identity.chain.front();
  std::vector<std::uint8_t> publicKey = identity.key.publicKey().rawRepresentation();
  // A signature from another key could not be verified with the leaf's public key, so the mismatch
  // is reported before any file is read.
  if (support::Bytes(publicKey.begin(), publicKey.end()) != leaf.publicKey) {
    return signingFailure("the key does not belong to the leaf certificate");
  }
  if (leaf.isAuthority) return signingFailure("the leaf certificate is an authority");

  Result<CodeLocation> location = locateCode(path);
  if (!location) return location.failure();
  CodeSeal seal;
  seal.identifier = request.identifier;
  // The request wins; the bundle's own identifier is used only when the request is empty and the
  // location has info. A single file without either stops at the next line.
  if (seal.identifier.empty() && location->info) seal.identifier = location->info->identifier;
  if (seal.identifier.empty()) return signingFailure("no identifier");
  seal.teamIdentifier = leafTeam(leaf);
  seal.entitlements = request.entitlements;
  // Needs the identifier and team settled above, because the default text is built from them.
  seal.designatedRequirement = request.designatedRequirement.empty()
                                   ? defaultDesignatedRequirement(seal.identifier, seal.teamIdentifier)
                                   : request.designatedRequirement;
  Result<Requirement> designated = Requirement::parse(seal.designatedRequirement);
  if (!designated) return signingFailure("the designated requirement does not parse: " + designated.failure().detail);
  seal.mainExecutable = location->mainExecutable;

  fs::Result<fs::UniqueFd> root = fs::openNoSymlinks(AT_FDCWD, location->root, O_RDONLY | O_DIRECTORY);
  if (!root) return signingFailure(root.error().message());
  Result<SealedContent> content = readSealedContent(root->get(), *location, nullptr, nullptr);
  if (!content) return content.failure();
  if (!content->mainExecutable) return signingFailure("the main executable is missing");
  seal.files = std::move(content->files);
  seal.nestedCode = std::move(content->nestedCode);

  std::string sealBytes;
  std::string signatureBytes;
  try {
    sealBytes = encodeSeal(seal);
    // Runs the reader's rules over the fresh seal, so limits need not be repeated here. With 257
    // nested bundles, for instance, encoding would work but decoding refuses the list.
    if (!decodeSeal(sealBytes)) return signingFailure("the seal would not read back");
    // Signs the same sealBytes that are written below. Encoding the seal a second time for the
    // file would risk storing bytes the signature does not cover.
    std::vector<std::uint8_t> signature = identity.key.sign(crypto::bytesOf(sealSignedBytes(sealBytes)));
    signatureBytes = encodeSignatureDocument(
        CodeSignatureDocument{identity.chain, support::Bytes(signature.begin(), signature.end())});
  } catch (const std::exception&) {
    return signingFailure("identifier, entitlements or paths are not UTF-8 text");
  }

  Result<fs::UniqueFd> directory = openSignatureDirectory(root->get(), location->signatureDirectory);
  if (!directory) return directory.failure();
  // The seal is written before the signature, and the first failed write ends the loop with the
  // file's name in the detail.
  for (const auto& [name, bytes] :
       {std::pair<std::string_view, const std::string*>{kSealFileName, &sealBytes},
        std::pair<std::string_view, const std::string*>{kSignatureFileName, &signatureBytes}}) {
    fs::Status written = fs::writeFileAtomically(directory->get(), name, *bytes, 0644);
    if (!written) return signingFailure(std::string(name) + ": " + written.error().message());
  }
  return {};
}

}  // namespace platform::codesign
