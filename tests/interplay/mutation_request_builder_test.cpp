// Requests built and signed the way `korvane mutate` does, executed by a real broker over a
// scratch workspace: what the host records must be exactly what the service compares.
#include "HostApp/service/mutation_request_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "HostApp/cli/command.h"
#include "HostApp/service/mutation_proof.h"
#include "KivoProtocol/runner/request_digest.h"
#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Ostrel/service/mutation_test_support.h"

namespace korvane {
namespace {

using kivo::WorkspaceMutationOperation;
using kivo::WorkspaceMutationOutcome;
using ostrel::testing::BrokerHarness;
using ostrel::testing::Workspace;

// The fixture joins both ends of the protocol: build() produces the unsigned request from the
// workspace's present state, and execute() signs it and gives it to the broker on that same
// workspace. The intent() helper supplies the input.
class MutationRequestBuilding : public ::testing::Test {
 protected:
  MutationRequestBuilding() : harness(workspace.base()) {}

  kivo::WorkspaceMutationRequest build(const MutationIntent& intent) const {
    // The view is opened anew for every request, so what is recorded reflects the files at that
    // moment. A view kept from before an earlier mutation could hold outdated state.
    return buildMutationRequest(intent, WorkspaceView::open(workspace.root()), support::Date::now());
  }
  kivo::WorkspaceMutationResponse execute(const MutationIntent& intent) {
    kivo::WorkspaceMutationRequest request = build(intent);
    // Signing must be the last step before execution, because a request altered afterwards is
    // refused. The key is taken from the harness that owns the broker, so both sides use the same
    // one.
    signMutationRequest(request, harness.key, 0, support::Date::now());
    return harness.broker.execute(request);
  }
  // Source, mode and size limit keep their defaults, and tests set them on the result when needed.
  // Omitted content leaves the member unset, which differs from empty content: create without it
  // is refused.
  static MutationIntent intent(WorkspaceMutationOperation operation, std::string path,
                               std::optional<std::string> content = std::nullopt) {
    MutationIntent result;
    result.operation = operation;
    result.path = std::move(path);
    if (content) result.content = support::Bytes::fromString(*content);
    return result;
  }

  // The workspace must be declared before the harness. Members are initialized in declaration
  // order, and the harness is constructed from workspace.base().
  Workspace workspace;
  BrokerHarness harness;
};

TEST_F(MutationRequestBuilding, EveryPerformedOperationCommitsWhatWasAsked) {
  workspace.write("docs/old.txt", "before");
  workspace.write("docs/log.txt", "line 1\n");

  auto created = execute(intent(WorkspaceMutationOperation::create, "docs/new.txt", "fresh"));
  EXPECT_EQ(created.outcome, WorkspaceMutationOutcome::committed) << ostrel::testing::summary(created);
  EXPECT_EQ(workspace.read("docs/new.txt"), "fresh");
  // The response reports the hash of what is now stored, so the caller can confirm the result
  // without reading the file.
  EXPECT_EQ(created.afterTargetHash, support::hex::sha256Hex("fresh"));

  auto replaced = execute(intent(WorkspaceMutationOperation::replace, "docs/old.txt", "after"));
  EXPECT_EQ(replaced.outcome, WorkspaceMutationOutcome::committed) << ostrel::testing::summary(replaced);
  EXPECT_EQ(workspace.read("docs/old.txt"), "after");
  // The earlier hash belongs to "before", the content that was replaced, and so proves which
  // version the service acted on.
  EXPECT_EQ(replaced.beforeTargetHash, support::hex::sha256Hex("before"));

  auto appended = execute(intent(WorkspaceMutationOperation::append, "docs/log.txt", "line 2\n"));
  EXPECT_EQ(appended.outcome, WorkspaceMutationOutcome::committed) << ostrel::testing::summary(appended);
  EXPECT_EQ(workspace.read("docs/log.txt"), "line 1\nline 2\n");

  // For a copy, path is the destination and source is set separately. The directory "backup" is
  // made first because a request below a missing directory cannot be built.
  MutationIntent copy = intent(WorkspaceMutationOperation::copy, "backup/old.txt");
  workspace.mkdir("backup");
  copy.source = "docs/old.txt";
  auto copied = execute(copy);
  EXPECT_EQ(copied.outcome, WorkspaceMutationOutcome::committed) << ostrel::testing::summary(copied);
  // The steps share one workspace, so the copy holds "after", the result of the replace above, and
  // not the text first written.
  EXPECT_EQ(workspace.read("backup/old.txt"), "after");

  MutationIntent mkdir = intent(WorkspaceMutationOperation::mkdir, "docs/sub");
  // Mode 0700 gives group and others nothing, so the exact comparison below shows that the
  // requested mode was applied.
  mkdir.mode = 0700;
  auto made = execute(mkdir);
  EXPECT_EQ(made.outcome, WorkspaceMutationOutcome::committed) << ostrel::testing::summary(made);
  struct stat info {};
  ASSERT_EQ(::stat(workspace.path("docs/sub").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(MutationRequestBuilding, RequestsCarryTheShapeAndTheStateTheServiceCompares) {
  workspace.write("a/b/target.txt", "seen");
  // This request is built but never signed or executed, so the checks see just what the builder
  // recorded.
  auto request = build(intent(WorkspaceMutationOperation::replace, workspace.path("a/b/target.txt"), "new"));
  EXPECT_TRUE(kivo::runner::isWellFormed(request, support::Date::now()));
  EXPECT_EQ(request.relativeTarget, "a/b/target.txt");  // an absolute spelling below the root
  EXPECT_EQ(request.canonicalRoot, workspace.root());
  // The expected values come from the workspace helper, which looks at the files independently of
  // the builder. The nested target makes the list of parents cover more than one directory.
  EXPECT_EQ(request.expectedParentIdentities, workspace.parents("a/b/target.txt"));
  EXPECT_EQ(request.expectedTargetIdentity, workspace.identity("a/b/target.txt"));
  EXPECT_EQ(request.expectedTargetHash, support::hex::sha256Hex("seen"));
  // A replace must find its target present, and the policy states that to the service explicitly.
  EXPECT_EQ(request.destinationPolicy, kivo::WorkspaceMutationDestinationPolicy::existingOnly);
  EXPECT_EQ(request.provenance.authority, "Korvane");
}

TEST_F(MutationRequestBuilding, EachSigningIsAFreshProofOverTheRequestAsItIs) {
  auto request = build(intent(WorkspaceMutationOperation::create, "x.txt", "x"));
  signMutationRequest(request, harness.key, 0, support::Date::now());
  // The proof is copied here because the second signing overwrites it in place.
  const auto first = request.authorizationProof;
  signMutationRequest(request, harness.key, 0, support::Date::now());
  EXPECT_NE(first.nonce, request.authorizationProof.nonce);
  // The digest is computed again over the signed request and must match the stored one, so writing
  // the proof into the request must not alter its digest.
  EXPECT_EQ(request.authorizationProof.requestDigest,
            kivo::runner::WorkspaceMutationCanonicalizer::requestDigest(request));
  EXPECT_GT(request.authorizationProof.expiresAt, support::Date::now());

  // A request changed after signing, and a proof used once, are both refused.
  auto tampered = request;
  tampered.relativeTarget = "y.txt";
  EXPECT_EQ(harness.broker.execute(tampered).errorCode, "authorization_rejected");
  EXPECT_EQ(harness.broker.execute(request).outcome, WorkspaceMutationOutcome::committed);
  EXPECT_EQ(harness.broker.execute(request).errorCode, "authorization_rejected");
}

TEST_F(MutationRequestBuilding, WhatCannotBeSentIsRefusedWithASentence) {
  workspace.write("file.txt", "f");
  workspace.mkdir("dir");
  // The link points to a directory inside the workspace, so its refusal rests on being a link and
  // not on leading outside.
  std::filesystem::create_directory_symlink(workspace.path("dir"), workspace.path("link"));
  MutationIntent withMode = intent(WorkspaceMutationOperation::replace, "file.txt", "g");
  withMode.mode = 0644;
  MutationIntent copyWithoutSource = intent(WorkspaceMutationOperation::copy, "c.txt");
  MutationIntent tooLarge = intent(WorkspaceMutationOperation::create, "big.txt", "12345");
  // Five bytes of content against a limit of four exceed it by the smallest possible amount.
  tooLarge.maxBytes = 4;
  // Each entry pairs an intent with the full sentence expected. The paths differ in where they
  // fail: "missing/new.txt" fails at its parent and the message names only "missing", while
  // "absent.txt" has a good parent and is itself named.
  const struct {
    MutationIntent intent;
    std::string message;
  } cases[] = {
      {intent(WorkspaceMutationOperation::create, "../escape.txt", "x"),
       "the path \"../escape.txt\" lies outside the workspace root"},
      {intent(WorkspaceMutationOperation::create, "/etc/passwd", "x"),
       "the path \"/etc/passwd\" lies outside the workspace root"},
      {intent(WorkspaceMutationOperation::create, "a//b", "x"),
       "the path \"a//b\" is not a plain relative path (no empty, \".\" or \"..\" components, no trailing \"/\")"},
      {intent(WorkspaceMutationOperation::create, "missing/new.txt", "x"),
       "the directory \"missing\" does not exist in the workspace"},
      {intent(WorkspaceMutationOperation::create, "file.txt/new.txt", "x"), "\"file.txt\" is not a directory"},
      {intent(WorkspaceMutationOperation::create, "link/new.txt", "x"),
       "\"link\" is a symbolic link; the runner service follows none"},
      {intent(WorkspaceMutationOperation::replace, "absent.txt", "x"),
       "the file \"absent.txt\" does not exist in the workspace"},
      {intent(WorkspaceMutationOperation::append, "dir", "x"), "\"dir\" is not a regular file"},
      {intent(WorkspaceMutationOperation::create, "n.txt"), "create needs content (--content or --content-file)"},
      {intent(WorkspaceMutationOperation::mkdir, "d", "x"), "mkdir takes no content"},
      {withMode, "--mode applies only to create, copy and mkdir"},
      {copyWithoutSource, "copy needs a source (--source)"},
      {tooLarge, "the content (5 bytes) exceeds the limit of 4 bytes"},
  };
  for (const auto& entry : cases) {
    try {
      build(entry.intent);
      // Reaching this line means that no exception came. The failure is recorded without ending
      // the loop, so the remaining entries are still tried.
      ADD_FAILURE() << "built a request for " << entry.intent.path;
    } catch (const CommandError& error) {
      // The message is compared as a whole because it is what the person at the command line
      // reads.
      EXPECT_EQ(std::string(error.what()), entry.message);
    }
  }
}

TEST(WorkspaceViewOpening, AMissingOrNonDirectoryWorkspaceIsRefused) {
  Workspace workspace;
  workspace.write("plain", "p");
  // A path that does not exist is checked by exception type alone; the existing plain file below
  // is checked by its message as well.
  EXPECT_THROW(WorkspaceView::open(workspace.path("nowhere")), CommandError);
  try {
    WorkspaceView::open(workspace.path("plain"));
    ADD_FAILURE() << "opened a file as a workspace";
  } catch (const CommandError& error) {
    EXPECT_EQ(std::string(error.what()), "the workspace \"" + workspace.path("plain") + "\" is not a directory");
  }
}

}  // namespace
}  // namespace korvane
