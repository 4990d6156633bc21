// The host application's calls to the runner service, end to end: `korvane` signs workspace
// mutations and sends them to the real service of the built bundle, which changes the session's
// workspace; replayed, stale and tampered requests, and clients whose signature is broken, are
// refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Platform/process/pipe.h"
#include "Platform/process/spawn.h"
#include "Platform/process/test_child.h"
#include "Support/hex/sha256_hex.h"
#include "Support/text/escaped_peer_text.h"
#include "Support/uuid/uuid.h"
#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;

// Reads in binary so that NUL and 0xFF bytes come back unchanged. A file that cannot be opened
// gives an empty string, with no error, so a comparison against expected content fails as an
// ordinary mismatch.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the file or replaces its whole content. The stream is a temporary, so it is flushed and
// closed at the end of the statement, and a korvane process started afterwards reads the complete
// bytes.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Gives an answer's field in a form that compares with a plain string: a JSON string as it is,
// another value serialized, so the number 11 gives "11" and true gives "true". A missing key gives
// "<absent>", so the expectation fails with a readable message instead of a null dereference.
std::string text(const support::json::Value& answer, std::string_view key) {
  const support::json::Value* value = answer.find(key);
  if (value == nullptr) return "<absent>";
  if (const std::string* string = value->asString()) return *string;
  return support::json::serialize(*value);
}

// A session whose operator storage is set up, with helpers for the service commands.
class ServiceSession {
 public:
  // Storage has to be set up before a mutation can be approved. A constructor cannot use a fatal
  // assertion, so a failed setup is recorded and the test goes on to fail at its first command.
  ServiceSession() {
    const KorvaneRun setup = session.run({"--json", "storage", "setup"});
    EXPECT_EQ(setup.exitStatus, 0) << setup.standardError;
  }

  // `korvane --json mutate <operation> --root <workspace> <arguments...>`.
  KorvaneRun mutate(const std::string& operation, std::vector<std::string> arguments) const {
    // The root is fixed to the session's workspace; tests that need another root call session.run
    // themselves.
    std::vector<std::string> words{"--json", "mutate", operation, "--root", session.workspace()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return session.run(words);
  }
  // Runs a command the service must answer (0: the effect happened, 2: it did not) and gives its
  // JSON answer.
  support::json::Value answered(const KorvaneRun& run) const {
    // Status 1, which korvane gives when it fails before getting an answer, counts as a failure
    // here. The expectation is not fatal, so the output is still parsed and the caller can go on
    // to check the fields.
    EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 2) << run.exitStatus << run.standardError;
    return run.json();
  }
  // Lets a test look at the disk directly, so that what the service reports is checked against
  // something other than its own answer.
  std::string path(const std::string& relative) const { return session.workspace() + "/" + relative; }

  // Constructed before the constructor's body runs, which is what lets the body run the setup
  // command in it.
  KorvaneSession session;
};

// The steps build on each other: the directory made first holds the file that is then created,
// appended to, replaced and copied. Reordering them changes the expected content and hashes of the
// later ones.
TEST(KorvaneServiceMutations, EachOperationChangesTheWorkspaceAsReported) {
  ServiceSession s;
  // Fatal, because no later step can succeed when the service does not answer.
  ASSERT_EQ(s.session.run({"service", "ping"}).standardOutput, "service: com.velmora.korvane.ostrel\nanswered: true\n");

  auto mkdir = s.answered(s.mutate("mkdir", {"--path", "notes", "--mode", "750"}));
  EXPECT_EQ(text(mkdir, "outcome"), "committed") << text(mkdir, "errorMessage");
  struct stat info {};
  ASSERT_EQ(::stat(s.path("notes").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The argument "750" has to be read as octal. Read as decimal it would be 01356, which leaves
  // 0356 under this mask.
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  // The inode in the answer must be that of the directory now on disk, which ties the report to
  // the object created and not just to its path. The field is dereferenced unchecked, so the
  // answer must carry it.
  EXPECT_EQ(text(*mkdir.find("afterTargetIdentity"), "inode"), std::to_string(info.st_ino));

  auto create = s.answered(s.mutate("create", {"--path", "notes/a.txt", "--content", "first line\n"}));
  EXPECT_EQ(text(create, "outcome"), "committed") << text(create, "errorMessage");
  EXPECT_EQ(readFile(s.path("notes/a.txt")), "first line\n");
  EXPECT_EQ(text(create, "afterTargetHash"), support::hex::sha256Hex("first line\n"));
  // Ten characters and the newline make 11 bytes.
  EXPECT_EQ(text(create, "bytes"), "11");

  auto append = s.answered(s.mutate("append", {"--path", "notes/a.txt", "--content", "second line\n"}));
  EXPECT_EQ(text(append, "outcome"), "committed") << text(append, "errorMessage");
  EXPECT_EQ(readFile(s.path("notes/a.txt")), "first line\nsecond line\n");
  // The hash before the append has to match the content the create step left, so the two answers
  // form a chain over the same file.
  EXPECT_EQ(text(append, "beforeTargetHash"), support::hex::sha256Hex("first line\n"));
  EXPECT_EQ(text(append, "afterTargetHash"), support::hex::sha256Hex("first line\nsecond line\n"));

  const std::string replacement = s.session.root() + "/replacement.bin";
  // The length is given because a string built from the pointer alone would end at the leading NUL
  // and be empty: one NUL, six letters and one 0xFF byte make 8. Such content goes through a file
  // since a command-line argument cannot hold a NUL.
  writeFile(replacement, std::string("\0binary\xff", 8));
  auto replace = s.answered(s.mutate("replace", {"--path", "notes/a.txt", "--content-file", replacement}));
  EXPECT_EQ(text(replace, "outcome"), "committed") << text(replace, "errorMessage");
  EXPECT_EQ(readFile(s.path("notes/a.txt")), std::string("\0binary\xff", 8));
  EXPECT_EQ(text(replace, "afterTargetHash"), support::hex::sha256Hex(std::string("\0binary\xff", 8)));

  auto copy = s.answered(s.mutate("copy", {"--path", "a-copy.txt", "--source", "notes/a.txt"}));
  EXPECT_EQ(text(copy, "outcome"), "committed") << text(copy, "errorMessage");
  EXPECT_EQ(readFile(s.path("a-copy.txt")), std::string("\0binary\xff", 8));
  // Equal hashes show that the service found the source and the new target to have the same
  // content.
  EXPECT_EQ(text(copy, "beforeSourceHash"), text(copy, "afterTargetHash"));

  // What the service compares is what it finds: a target edited behind the host's back fails.
  auto exists = s.answered(s.mutate("create", {"--path", "a-copy.txt", "--content", "x"}));
  // A refusal by the service is still an answer with an outcome and an error code, so it passes
  // through answered() with status 2.
  EXPECT_EQ(text(exists, "outcome"), "rejected");
  EXPECT_EQ(text(exists, "errorCode"), "destination_exists");
  // The existing file keeps its bytes, so the refused create neither truncated nor replaced it.
  EXPECT_EQ(readFile(s.path("a-copy.txt")), std::string("\0binary\xff", 8));
}

TEST(KorvaneServiceMutations, AReplayedSavedRequestIsRefusedAndChangesNothing) {
  ServiceSession s;
  const std::string saved = s.session.root() + "/create.request.json";
  // With --save-request alone the request is both written to the file and sent, so its proof is
  // already used when the file is sent again below.
  auto first = s.answered(s.mutate("create", {"--path", "once.txt", "--content", "once", "--save-request", saved}));
  ASSERT_EQ(text(first, "outcome"), "committed") << text(first, "errorMessage");
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  // The saved file holds a signed request, so it must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Kept to show at the end that sending a saved request does not rewrite its file.
  const std::string savedBytes = readFile(saved);

  // Were the replay accepted, it would create the file again.
  ASSERT_EQ(::unlink(s.path("once.txt").c_str()), 0);
  const KorvaneRun replayed = s.session.run({"--json", "mutation", "send", saved});
  EXPECT_EQ(replayed.exitStatus, 2) << replayed.standardError;
  const support::json::Value replay = replayed.json();
  EXPECT_EQ(text(replay, "outcome"), "rejected");
  EXPECT_EQ(text(replay, "errorCode"), "authorization_rejected");
  // The same request ID in both answers shows that the refusal concerns the saved request itself
  // and not a newly signed one.
  EXPECT_EQ(text(replay, "requestID"), text(first, "requestID"));
  EXPECT_FALSE(stdfs::exists(s.path("once.txt")));
  EXPECT_EQ(readFile(saved), savedBytes);

  // A saved file is never overwritten.
  const KorvaneRun again = s.mutate("create", {"--path", "twice.txt", "--content", "x", "--save-request", saved});
  // Status 1 and not 2: korvane stops at the existing file by itself. The missing twice.txt shows
  // that it does so before the mutation is carried out.
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.standardError, "korvane: the file \"" + saved + "\" already exists\n");
  EXPECT_FALSE(stdfs::exists(s.path("twice.txt")));
}

TEST(KorvaneServiceMutations, ASignedRequestChangedAfterSigningIsRefused) {
  ServiceSession s;
  const std::string saved = s.session.root() + "/unsent.json";
  auto prepared =
      s.answered(s.mutate("create", {"--path", "good.txt", "--content", "x", "--save-request", saved, "--no-send"}));
  EXPECT_EQ(text(prepared, "sent"), "false");
  // The service is started by the first call that needs it, so an empty process list proves more
  // than an unanswered request: neither the storage setup nor the signing contacted it.
  EXPECT_TRUE(s.session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty())
      << "--no-send reached the service";

  std::string bytes = readFile(saved);
  const std::size_t at = bytes.find("good.txt");
  // Fatal because replace() below would throw on npos.
  ASSERT_NE(at, std::string::npos);
  const std::string tampered = s.session.root() + "/tampered.json";
  // Both names are 8 bytes long, so the JSON keeps its length and stays well formed, and the
  // request differs from the signed one in its path alone. It goes to a second file because the
  // untouched one is sent afterwards.
  writeFile(tampered, bytes.replace(at, 8, "evil.txt"));
  auto refused = s.answered(s.session.run({"--json", "mutation", "send", tampered}));
  EXPECT_EQ(text(refused, "errorCode"), "authorization_rejected");
  // The name put in after signing must not appear on disk either, whatever the answer says.
  EXPECT_FALSE(stdfs::exists(s.path("evil.txt")));

  // The untouched request still holds its unused proof.
  auto sent = s.answered(s.session.run({"--json", "mutation", "send", saved}));
  EXPECT_EQ(text(sent, "outcome"), "committed") << text(sent, "errorMessage");
  EXPECT_EQ(readFile(s.path("good.txt")), "x");
}

TEST(KorvaneServiceMutations, ARaisedEpochRefusesRequestsSignedBeforeIt) {
  ServiceSession s;
  const std::string saved = s.session.root() + "/before-raise.json";
  // Signed and saved under the current epoch but not sent, so its proof is still unused when the
  // epoch changes. The answer itself is not needed; answered() still checks the exit status.
  s.answered(s.mutate("create", {"--path", "stale.txt", "--content", "x", "--save-request", saved, "--no-send"}));
  const KorvaneRun raise = s.session.run({"--json", "epoch", "raise"});
  // Status 64 is taken to mean that korvane does not know the command. The test is then skipped,
  // while other failures are caught by the assertion that follows.
  if (raise.exitStatus == 64) GTEST_SKIP() << "no `epoch raise` command: " << raise.standardError;
  ASSERT_EQ(raise.exitStatus, 0) << raise.standardError;

  // This request is unchanged and was never sent before, so neither tampering nor replay can
  // explain the refusal; what differs is the epoch.
  auto refused = s.answered(s.session.run({"--json", "mutation", "send", saved}));
  EXPECT_EQ(text(refused, "errorCode"), "authorization_rejected");
  EXPECT_FALSE(stdfs::exists(s.path("stale.txt")));
  // Signed under the new epoch, the same mutation goes through.
  auto fresh = s.answered(s.mutate("create", {"--path", "stale.txt", "--content", "x"}));
  EXPECT_EQ(text(fresh, "outcome"), "committed") << text(fresh, "errorMessage");
}

TEST(KorvaneServiceMutations, NothingIsApprovedWhilePanicLocked) {
  ServiceSession s;
  // The lock has to be in place before either command below is tried, and both must then fail with
  // the same text.
  ASSERT_EQ(s.session.run({"panic", "lock"}).exitStatus, 0);
  const std::string refusal =
      "korvane: automation is panic-locked: clear it with `korvane panic clear` before approving actions\n";
  const KorvaneRun mutation = s.mutate("create", {"--path", "locked.txt", "--content", "x"});
  // korvane's own refusal of what the runner programs would do: the not-done status.
  EXPECT_EQ(mutation.exitStatus, 2);
  EXPECT_EQ(mutation.standardError, refusal);
  // Launching a runner is a separate path from mutating a file, so it is checked for the same
  // refusal.
  const KorvaneRun launch =
      s.session.run({"runner", "launch", "--workspace", s.session.workspace(), "--command", "filesystem.list"});
  EXPECT_EQ(launch.exitStatus, 2);
  EXPECT_EQ(launch.standardError, refusal);
  EXPECT_FALSE(stdfs::exists(s.path("locked.txt")));
  // The lock is enforced before the service is contacted: no service process exists after either
  // attempt.
  EXPECT_TRUE(s.session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty());

  ASSERT_EQ(s.session.run({"panic", "clear"}).exitStatus, 0);
  // The very mutation refused above now goes through, so the lock was the reason for the refusal
  // and clearing it is enough.
  auto done = s.answered(s.mutate("create", {"--path", "locked.txt", "--content", "x"}));
  EXPECT_EQ(text(done, "outcome"), "committed") << text(done, "errorMessage");
}

TEST(KorvaneServiceMutations, WhatCannotBeSignedOrSentIsRefusedBeforeTheServiceHearsOfIt) {
  ServiceSession s;
  stdfs::create_directories(s.session.root() + "/outside");
  // The link lies inside the workspace and leads out of it, so a path such as link/x.txt looks
  // contained by its spelling but would create outside/x.txt if the link were followed.
  stdfs::create_directory_symlink(s.session.root() + "/outside", s.path("link"));
  // Each case pairs the arguments of a create with the text expected after the "korvane: " prefix.
  // They cover a relative and an absolute escape, a link on the way and a missing parent
  // directory.
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--path", "../escape.txt", "--content", "x"}, "the path \"../escape.txt\" lies outside the workspace root"},
      {{"--path", s.session.root() + "/outside/x.txt", "--content", "x"},
       "the path \"" + s.session.root() + "/outside/x.txt\" lies outside the workspace root"},
      {{"--path", "link/x.txt", "--content", "x"}, "\"link\" is a symbolic link; the runner service follows none"},
      {{"--path", "missing/x.txt", "--content", "x"}, "the directory \"missing\" does not exist in the workspace"},
  };
  for (const auto& entry : cases) {
    const KorvaneRun run = s.mutate("create", entry.words);
    // Status 2 says that the mutation did not happen, though here korvane decides it alone,
    // without an answer from the service.
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.standardError, "korvane: " + entry.error + "\n");
  }
  // Called through the session because the mutate helper always passes the existing workspace as
  // root.
  const KorvaneRun noWorkspace =
      s.session.run({"mutate", "create", "--root", s.session.root() + "/gone", "--path", "x.txt", "--content", "x"});
  EXPECT_EQ(noWorkspace.exitStatus, 2);
  EXPECT_EQ(noWorkspace.standardError, "korvane: the workspace \"" + s.session.root() + "/gone\" does not exist\n");
  // Checks the place the absolute path and the link would have led to, so a write that slipped
  // through despite the error text would be noticed.
  EXPECT_TRUE(stdfs::is_empty(s.session.root() + "/outside"));
  EXPECT_TRUE(s.session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty())
      << "a refused request reached the service";
}

TEST(KorvaneServiceMutations, ARootReachedThroughASymbolicLinkIsRefusedNamingWhereItLeads) {
  ServiceSession s;
  const std::string elsewhere = s.session.root() + "/elsewhere";
  stdfs::create_directories(elsewhere);
  const std::string linked = s.session.root() + "/linked-workspace";
  stdfs::create_directory_symlink(elsewhere, linked);
  // The trailing slash needs its own round: with it, path lookup follows the link even in calls
  // that otherwise report the link itself, so a simple check would take the root for an ordinary
  // directory.
  for (const std::string& root : {linked, linked + "/"}) {
    const KorvaneRun run = s.session.run({"mutate", "create", "--root", root, "--path", "x.txt", "--content", "x"});
    EXPECT_EQ(run.exitStatus, 2);
    // The message quotes the root as it was typed, slash included, and then names the directory
    // the link leads to.
    EXPECT_EQ(run.standardError, "korvane: the workspace \"" + root + "\" is a symbolic link to \"" + elsewhere +
                                     "\"; pass that path to act there\n");
  }
  EXPECT_TRUE(stdfs::is_empty(elsewhere));
  // The same workspace named as it is works, and so does a spelling with "." and a trailing "/".
  for (const std::string& root : {elsewhere, s.session.root() + "/./elsewhere/"}) {
    const KorvaneRun run = s.session.run({"--json", "mutate", "create", "--root", root, "--path",
                                          "x" + std::to_string(root.size()) + ".txt", "--content", "x"});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  }
}

// Uses KorvaneSession directly, since the ServiceSession constructor would set up the storage and
// with it the key whose absence is tested.
TEST(KorvaneServiceMutations, WithoutAnApprovalKeyNothingIsSent) {
  KorvaneSession session;  // no storage setup
  const KorvaneRun run =
      session.run({"mutate", "create", "--root", session.workspace(), "--path", "x.txt", "--content", "x"});
  // Status 1: korvane could not sign at all, which differs from status 2, where an action was
  // considered and not done.
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.standardError.find("approval key"), std::string::npos) << run.standardError;
  EXPECT_FALSE(stdfs::exists(session.workspace() + "/x.txt"));
  EXPECT_TRUE(session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty());
}

TEST(KorvaneServiceCancellation, AnEarlyCancellationStopsTheMutationAndAPlanCancellationGetsAReceipt) {
  ServiceSession s;
  // The test picks the IDs itself so that the cancellation can name a request that does not exist
  // yet.
  const std::string request = support::Uuid::random().string();
  const std::string cancellation = support::Uuid::random().string();
  auto cancelled =
      s.answered(s.session.run({"--json", "mutation", "cancel", "--request", request, "--cancellation", cancellation}));
  EXPECT_EQ(text(cancelled, "accepted"), "true");
  EXPECT_EQ(text(cancelled, "requestID"), request);

  // The order matters: the cancellation has been accepted already, so a mutation arriving with the
  // same two IDs must be stopped before it creates anything. Sent first, it would simply be
  // committed.
  auto stopped = s.answered(s.mutate(
      "create", {"--path", "never.txt", "--content", "x", "--request", request, "--cancellation", cancellation}));
  EXPECT_EQ(text(stopped, "outcome"), "cancelled");
  EXPECT_EQ(text(stopped, "errorCode"), "cancelled");
  EXPECT_FALSE(stdfs::exists(s.path("never.txt")));

  // Fresh random IDs, so no lease can match them. The receipt therefore reports "notFound" instead
  // of a cancelled plan, and still echoes the IDs and the generation it was given.
  const std::string plan = support::Uuid::random().string();
  const std::string lease = support::Uuid::random().string();
  auto receipt = s.answered(s.session.run({"--json", "plan", "cancel", "--plan", plan, "--cancellation", cancellation,
                                           "--lease", lease, "--generation", "3", "--requested-by", "cli"}));
  EXPECT_EQ(text(receipt, "planID"), plan);
  EXPECT_EQ(text(receipt, "leaseID"), lease);
  EXPECT_EQ(text(receipt, "generation"), "3");
  // Here the field holds a word, whereas the answer to a cancelled mutation holds true or false
  // under the same name.
  EXPECT_EQ(text(receipt, "accepted"), "notFound");
  EXPECT_EQ(text(receipt, "leaseState"), "retired");
  EXPECT_EQ(text(receipt, "retry"), "blockedUntilReconciled");
  EXPECT_EQ(text(receipt, "nextAction"), "No durable Runner lease matches this cancellation request.");
  EXPECT_EQ(text(receipt, "requestedCancellationID"), cancellation);
}

// The bundle copied next to its trust anchors, so that it verifies as the built one does.
class BundleCopy {
 public:
  // The directory must exist before the anchors file can be copied into it. The anchors are taken
  // from beside the built bundle and put beside the copy, so a test can change either without
  // touching the built one.
  explicit BundleCopy(const std::string& directory) : directory_(directory) {
    const stdfs::path built(KorvaneSession::bundle());
    stdfs::create_directories(directory_);
    // Symbolic links are copied as links. Followed, they would become separate files and
    // directories, and the copy would no longer have the layout of the signed bundle.
    stdfs::copy(built, bundle(), stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    stdfs::copy_file(built.parent_path() / "trust-anchors.json", directory_ + "/trust-anchors.json");
  }
  std::string bundle() const { return directory_ + "/Korvane.app"; }
  std::string korvane() const { return bundle() + "/Contents/MacOS/korvane"; }
  // The full path tells a service started from this copy apart from the built bundle's service
  // when the session's processes are listed.
  std::string ostrel() const { return bundle() + "/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel"; }

  // Runs the copy's korvane with the session's environment.
  KorvaneRun run(const KorvaneSession& session, const std::vector<std::string>& arguments) const {
    KorvaneRun result;
    auto out = platform::process::makePipe();
    auto err = platform::process::makePipe();
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and the result is returned as it stands.
    if (!out || !err) {
      ADD_FAILURE() << "no pipes";
      return result;
    }
    platform::process::SpawnRequest request;
    request.executable = korvane();
    request.arguments = arguments;
    // The copy shares the session's environment, so it looks for the service on the same socket as
    // the built korvane. The tests of refused clients depend on this.
    request.environment = session.environment();
    request.standardOutput = out->writeEnd.get();
    request.standardError = err->writeEnd.get();
    const platform::process::SpawnResult spawned = platform::process::spawnProcess(request);
    if (!spawned.ok()) {
      ADD_FAILURE() << "the copied korvane could not be started";
      return result;
    }
    // The parent's write ends must be closed once the child has its own, or the reads below would
    // never see the end of the output.
    out->writeEnd.reset();
    err->writeEnd.reset();
    // The two streams are drained at the same time. Read one after the other, a child that filled
    // the second pipe would block while the parent still waited on the first.
    std::thread errors([&] { result.standardError = platform::process::testing::readToEnd(err->readEnd.get()); });
    result.standardOutput = platform::process::testing::readToEnd(out->readEnd.get());
    // The thread writes into result, so it has to finish before result is returned.
    errors.join();
    int status = 0;
    // Waits only after both streams have ended, and tries again when a signal interrupts the wait,
    // so the child is reaped and status is filled in.
    while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal gives 128 plus the signal number, as in a shell: SIGKILL, number
    // 9, gives 137. It thus cannot pass for an expected status of 0, 1 or 2.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  std::string directory_;
};

TEST(KorvaneServiceClients, ABrokenOrMissingSignatureIsRefusedByTheService) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // damages the copy it is given.
    void (*breakCopy)(const BundleCopy&);
  } cases[] = {
      {"tampered executable",
       [](const BundleCopy& copy) { std::ofstream(copy.korvane(), std::ios::binary | std::ios::app) << '\n'; }},
      {"unsigned bundle",
       [](const BundleCopy& copy) { stdfs::remove_all(copy.bundle() + "/Contents/_CodeSignature"); }},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    ServiceSession s;
    // The built bundle's service runs first, so the copy never starts one of its own.
    ASSERT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
    const BundleCopy copy(s.session.root() + "/copy");
    // Establishes that the copy is accepted while intact, so the refusal after breakCopy can be
    // put down to the damage and not to the copying.
    ASSERT_EQ(copy.run(s.session, {"service", "ping"}).exitStatus, 0) << "the intact copy is not accepted";

    entry.breakCopy(copy);
    const KorvaneRun refused = copy.run(s.session, {"service", "ping"});
    EXPECT_EQ(refused.exitStatus, 1);
    // Compared up to the opening parenthesis, because the detail inside it differs with the kind
    // of damage.
    EXPECT_TRUE(refused.standardError.starts_with(
        "korvane: the runner service refused this client: this program's signature does not verify ("))
        << refused.standardError;

    // The running service of the intact bundle still serves the intact host.
    EXPECT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
    const std::vector<int> strays = s.session.sessionProcesses(copy.ostrel());
    EXPECT_TRUE(strays.empty()) << "the copy started a service of its own";
    // Ends a service the copy may have started, so that a failed expectation leaves no process
    // behind.
    for (int pid : strays) ::kill(pid, SIGKILL);
  }
}

// The service's log through a start, a call, a refused client and a stop: one line for each
// event, naming who and why, and nothing of what the call carried.
TEST(KorvaneServiceLog, SaysWhenTheServiceStartsRefusesAClientAndEndsAndNothingACallCarried) {
  if (stdfs::exists("/run/systemd/journal/stdout")) GTEST_SKIP() << "here the service writes to the journal";
  ServiceSession s;
  const std::string log = s.session.home() + "/.local/state/korvane/ostrel.log";
  const std::string socket = s.session.runtimeDirectory() + "/korvane/com.velmora.korvane.ostrel.sock";
  // The random part makes the content unique, so finding it in the log could only mean that the
  // call's payload was written there.
  const std::string content = "payload-" + support::Uuid::random().string();
  auto created = s.answered(s.mutate("create", {"--path", "logged-name.txt", "--content", content}));
  EXPECT_EQ(text(created, "outcome"), "committed") << text(created, "errorMessage");
  const std::vector<int> services = s.session.sessionProcesses(KorvaneSession::ostrelExecutable());
  // Fatal because the process ID is read from the first element.
  ASSERT_EQ(services.size(), 1u);
  const std::string pid = std::to_string(services[0]);

  const BundleCopy copy(s.session.root() + "/unsigned");
  // The built bundle's service is already running from the create above, so it is the one that
  // judges this unsigned copy.
  stdfs::remove_all(copy.bundle() + "/Contents/_CodeSignature");
  EXPECT_EQ(copy.run(s.session, {"service", "ping"}).exitStatus, 1);

  const KorvaneRun stopped = s.session.run({"--json", "service", "stop"});
  ASSERT_EQ(stopped.exitStatus, 0) << stopped.standardError;
  // The log is read only once the process is gone, so its last line must have been written by
  // then.
  ASSERT_TRUE(s.session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty());

  const std::string written = readFile(log);
  std::vector<std::string> lines;
  std::istringstream in(written);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A start, at least one refusal and an end make three lines, and the checks of the first and
  // last line need them to exist.
  ASSERT_GE(lines.size(), 3u) << written;
  const std::string prefix = "ostrel[" + pid + "] ";
  EXPECT_EQ(lines.front(), prefix + "started: pid " + pid + ", socket " + socket + ", version 1.0 (1)");
  // korvane tries a closed connection once more, so the refused client may be seen twice.
  const std::string refused = prefix + "refused a client: pid ";
  // The path is made canonical because the service names the resolved executable, which may be
  // spelled differently from the path the test used.
  const std::string who = " (uid " + std::to_string(::getuid()) + ", " +
                          stdfs::canonical(copy.korvane()).string() +
                          "): its code does not satisfy the client requirement: ";
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(refused)) << lines[i];
    EXPECT_NE(lines[i].find(who), std::string::npos) << lines[i];
  }
  // Stopping the service works by sending SIGTERM, and the service logs the signal before it
  // exits.
  EXPECT_EQ(lines.back(), prefix + "ending: SIGTERM");
  EXPECT_EQ(written.find(content), std::string::npos) << "the log holds a call's payload";
  EXPECT_EQ(written.find("logged-name.txt"), std::string::npos) << "the log holds a call's payload";
}

// A refused client chose its executable's path: the service's log shows it escaped, so that
// reading the log neither recolours the terminal nor reorders the line.
TEST(KorvaneServiceLog, ARefusedClientsPathIsLoggedEscaped) {
  if (stdfs::exists("/run/systemd/journal/stdout")) GTEST_SKIP() << "here the service writes to the journal";
  ServiceSession s;
  const std::string log = s.session.home() + "/.local/state/korvane/ostrel.log";
  // Starts the built bundle's service first, so that it receives the unsigned copy's call and
  // writes the refusal.
  ASSERT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
  // The directory name holds an escape sequence that turns a terminal red and, as the bytes E2 80
  // AE, the right-to-left override U+202E, after which "gnp.exe" would be displayed as "exe.png".
  // Each hex escape ends properly because the character after it is not a hex digit.
  const BundleCopy copy(s.session.root() + "/\x1B[31mred\xE2\x80\xAEgnp.exe");
  stdfs::remove_all(copy.bundle() + "/Contents/_CodeSignature");
  // The refused client waits for the verdict, which the service logs before it hangs up.
  EXPECT_EQ(copy.run(s.session, {"service", "ping"}).exitStatus, 1);
  const KorvaneRun stopped = s.session.run({"--json", "service", "stop"});
  ASSERT_EQ(stopped.exitStatus, 0) << stopped.standardError;

  const std::string written = readFile(log);
  const std::string path = stdfs::canonical(copy.korvane()).string();
  EXPECT_NE(written.find(", " + support::text::escapedPeerText(path) + "): its code does not satisfy"),
            std::string::npos)
      << written;
  // Spells out the escaped form literally, so the test does not rest on escapedPeerText alone: a
  // mistake in that function would otherwise change the expected text along with the log.
  EXPECT_NE(written.find("/\\u{001B}[31mred\\u{202E}gnp.exe/"), std::string::npos) << written;
  // The raw bytes must be absent from the whole log, not just from the line that was found.
  EXPECT_EQ(written.find('\x1B'), std::string::npos) << written;
  EXPECT_EQ(written.find("\xE2\x80\xAE"), std::string::npos) << written;
}

// The text a command printed for `key` ("key: value" lines), or nothing.
std::string reported(const KorvaneRun& run, const std::string& key) {
  const std::string& out = run.standardOutput;
  // The key counts only at the start of a line: rfind with position 0 tests the very beginning of
  // the output, and the other search requires a newline before the key. A key that merely ends
  // another one is not matched.
  const std::size_t at = out.rfind(key + ": ", 0) == 0 ? 0 : out.find("\n" + key + ": ");
  if (at == std::string::npos) return "(none)";
  // Skips the newline, if one was matched, the key and ": ". For "service: a\nstopped: 0\n" and
  // the key "stopped", the newline is at 10, so the value starts at 10 + 1 + 7 + 2 = 20.
  const std::size_t start = at + (at == 0 ? 0 : 1) + key.size() + 2;
  // On a last line without a newline, find gives npos; the count is then larger than what is left,
  // and substr stops at the end of the output.
  return out.substr(start, out.find('\n', start) - start);
}

TEST(KorvaneServiceStatus, NamesThisInstallationsServiceByItsPidExecutableAndLog) {
  ServiceSession s;
  const std::string socket = s.session.runtimeDirectory() + "/korvane/com.velmora.korvane.ostrel.sock";
  const std::string log = s.session.home() + "/.local/state/korvane/ostrel.log";
  // Asking for the status must not start a service: before any call it succeeds, reports that
  // nobody answers and still names the socket and the log that would be used.
  const KorvaneRun idle = s.session.run({"service", "status"});
  EXPECT_EQ(idle.exitStatus, 0) << idle.standardError;
  EXPECT_EQ(reported(idle, "socket"), socket);
  EXPECT_EQ(reported(idle, "answering"), "false");
  EXPECT_EQ(reported(idle, "log"), log);

  ASSERT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
  const std::vector<int> services = s.session.sessionProcesses(KorvaneSession::ostrelExecutable());
  ASSERT_EQ(services.size(), 1u);
  const KorvaneRun running = s.session.run({"service", "status"});
  EXPECT_EQ(running.exitStatus, 0) << running.standardError;
  EXPECT_EQ(reported(running, "answering"), "true");
  // The process ID comes from the session's own process list, so the status is checked against an
  // independent source.
  EXPECT_EQ(reported(running, "pid"), std::to_string(services[0]));
  EXPECT_EQ(reported(running, "executable"), stdfs::canonical(KorvaneSession::ostrelExecutable()).string());
  EXPECT_EQ(reported(running, "accepted"), "true");
  // Without a journal the service writes to the file it was started with.
  if (!stdfs::exists("/run/systemd/journal/stdout")) {
    EXPECT_EQ(reported(running, "log"), log);
    EXPECT_TRUE(stdfs::is_regular_file(log));
  }
}

// `korvane service status` only looks who listens and hangs up, often before the service has
// judged it: that refuses nobody, and the service's log says nothing of it.
TEST(KorvaneServiceLog, StatusLeavesNoRefusalInTheLog) {
  if (stdfs::exists("/run/systemd/journal/stdout")) GTEST_SKIP() << "here the service writes to the journal";
  ServiceSession s;
  const std::string log = s.session.home() + "/.local/state/korvane/ostrel.log";
  ASSERT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
  // Whether the service judges the client before or after it hangs up is a matter of timing, so
  // several rounds give both orders a chance to occur.
  for (int i = 0; i < 3; ++i) {
    const KorvaneRun status = s.session.run({"service", "status"});
    EXPECT_EQ(status.exitStatus, 0) << status.standardError;
    EXPECT_EQ(reported(status, "accepted"), "true");
    // A call served after it, whose own check began later, so the status's check has had its
    // time to end and be logged before the service is stopped.
    ASSERT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
  }
  const KorvaneRun stopped = s.session.run({"--json", "service", "stop"});
  ASSERT_EQ(stopped.exitStatus, 0) << stopped.standardError;

  const std::string written = readFile(log);
  // Shows that the log was found and is complete; without this, the search for refusals below
  // would also pass on an empty or unreadable file.
  EXPECT_NE(written.find("ending: SIGTERM"), std::string::npos) << written;
  EXPECT_EQ(written.find("refused a client"), std::string::npos) << written;
}

TEST(KorvaneServiceStop, NamesThePidAndExecutableOfWhatItStopped) {
  ServiceSession s;
  ASSERT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
  // Taken before the stop, because afterwards there is no process left to compare the answer with.
  const std::vector<int> services = s.session.sessionProcesses(KorvaneSession::ostrelExecutable());
  ASSERT_EQ(services.size(), 1u);
  const KorvaneRun stopped = s.session.run({"--json", "service", "stop"});
  ASSERT_EQ(stopped.exitStatus, 0) << stopped.standardError;
  const support::json::Value answer = stopped.json();
  EXPECT_EQ(text(answer, "service"), "com.velmora.korvane.ostrel");
  EXPECT_EQ(text(answer, "stopped"), "1");
  // The expected form is the program's name followed by its process ID and canonical path in
  // parentheses.
  EXPECT_EQ(text(answer, "processes"), "ostrel (pid " + std::to_string(services[0]) + ", " +
                                           stdfs::canonical(KorvaneSession::ostrelExecutable()).string() + ")");
  EXPECT_TRUE(s.session.sessionProcesses(KorvaneSession::ostrelExecutable()).empty());
  // Nothing running: nothing stopped, nothing named, and no error.
  const KorvaneRun idle = s.session.run({"service", "stop"});
  EXPECT_EQ(idle.exitStatus, 0) << idle.standardError;
  // The whole output is compared, so a line listing processes would make this fail.
  EXPECT_EQ(idle.standardOutput, "service: com.velmora.korvane.ostrel\nstopped: 0\n");
}

TEST(KorvaneServiceClients, AnotherBuildsServiceIsNamedInTheRefusalAndInStatusAndServiceStopEndsIt) {
  ServiceSession s;
  const std::string socket = s.session.runtimeDirectory() + "/korvane/com.velmora.korvane.ostrel.sock";
  // Another build: its trust anchors lack the developer anchor that signed this one, so its
  // service accepts none of our clients, while our own signature verifies with our anchors.
  const BundleCopy other(s.session.root() + "/other");
  {
    const std::string anchorsPath = s.session.root() + "/other/trust-anchors.json";
    std::ifstream in(anchorsPath);
    const support::json::Value anchors = support::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    support::json::Value::Array kept;
    for (const support::json::Value& anchor : *anchors.find("anchors")->asArray()) {
      // Keeps the platform anchor and drops the rest. The assertion below makes sure that exactly
      // one remains, so the file is narrowed and not emptied.
      if (*anchor.find("role")->asString() == "platform") kept.push_back(anchor);
    }
    ASSERT_EQ(kept.size(), 1u);
    // The schema version is carried over, so the new file differs from the copied one in its list
    // of anchors.
    const support::json::Value narrowed(support::json::Value::Object{
        {"anchors", support::json::Value(std::move(kept))}, {"schemaVersion", *anchors.find("schemaVersion")}});
    std::ofstream(anchorsPath, std::ios::trunc) << support::json::serialize(narrowed);
  }
  // The copy's korvane starts its own service, which then refuses it. That service keeps running
  // on the session's socket, and this is the situation the rest of the test needs.
  EXPECT_EQ(other.run(s.session, {"service", "ping"}).exitStatus, 1) << "the other build's service served its korvane";
  const std::vector<int> strays = s.session.sessionProcesses(other.ostrel());
  ASSERT_EQ(strays.size(), 1u) << "the other build started no service";
  // The refusal, the status and the stop must all describe the process in this same form.
  const std::string who = "(pid " + std::to_string(strays[0]) + ", " + stdfs::canonical(other.ostrel()).string() + ")";

  // The built korvane finds the socket already taken, so it must not start a service beside the
  // other one but say who answers there and how to end it.
  const KorvaneRun refused = s.session.run({"service", "ping"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.standardError,
            "korvane: the runner service refused this client: a runner service from another build answers on " +
                socket + " " + who + "; `korvane service stop` ends it\n");

  const KorvaneRun status = s.session.run({"service", "status"});
  EXPECT_EQ(reported(status, "pid"), std::to_string(strays[0]));
  // A service that answers but does not accept this client is reported as running, with its
  // process ID, and marked as not accepted.
  EXPECT_EQ(reported(status, "accepted"), "false");
  EXPECT_EQ(reported(status, "answeredBy"),
            "a runner service from another build answers on " + socket + " " + who + "; `korvane service stop` ends it");

  // Stopping must not depend on being accepted, or the advice given in the refusal could not be
  // followed.
  const KorvaneRun stopped = s.session.run({"service", "stop"});
  EXPECT_EQ(stopped.exitStatus, 0) << stopped.standardError;
  EXPECT_EQ(reported(stopped, "stopped"), "1");
  EXPECT_EQ(reported(stopped, "processes"), "ostrel " + who);
  EXPECT_TRUE(s.session.sessionProcesses(other.ostrel()).empty()) << "the other build's service survived";
  // Now this korvane starts its own.
  EXPECT_EQ(s.session.run({"service", "ping"}).exitStatus, 0);
  // Normally the list is empty here. If the stop failed, this keeps the other build's service from
  // outliving the test.
  for (int pid : s.session.sessionProcesses(other.ostrel())) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace korvane::testing
