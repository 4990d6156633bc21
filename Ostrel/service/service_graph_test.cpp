/*
 * Tests the client requirement, the team lookup and the object graph in process, and then, where a
 * service executable is configured, the running service through signed client processes. The
 * end-to-end fixture gives each test a scratch world with its own home, runtime directory, trust
 * anchors and operator storage. A test installs and signs the service, seeds keys, journals or
 * locks, launches it, and then starts clients that write one JSON line per answer to a file.
 * Seeding and extra environment must come before the launch, since the service receives its
 * environment at that point. Tests that need an order between processes use marker files that one
 * side creates and the other waits for.
 */
#include "Ostrel/service/service_graph.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/operator_storage/approval_key.h"
#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "KivoProtocol/operator_storage/safety_state_store.h"
#include "KivoProtocol/runner/approval_proof_signer.h"
#include "KivoProtocol/runner/request_digest.h"
#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Ostrel/service/authorization_profile_store.h"
#include "Ostrel/service/service_test_support.h"
#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"
#include "Platform/crypto/secure_random.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/keychain/file_keychain.h"
#include "Platform/process/child_wait.h"
#include "Platform/process/spawn.h"
#include "Platform/xpc/service_launcher.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::operator_storage::ApprovalKeychainStore;
using kivo::operator_storage::kApprovalKeyBytes;
using kivo::operator_storage::OperatorStorageContext;
using kivo::operator_storage::resolveOperatorStorageDirectory;
using kivo::runner::ExecutionJournal;
using kivo::runner::ExecutionJournalRetentionLimits;
using kivo::runner::kOstrelServiceIdentifier;
using kivo::runner::RunnerProcessCancellationRequest;
using kivo::runner::RunnerProcessCancellationResponse;
using kivo::runner::WorkspaceMutationCanonicalizer;
using kivo::runner::workspaceMutationProofSignature;

namespace {

namespace stdfs = std::filesystem;
namespace json = support::json;
using platform::codesign::testing::SigningFixture;

constexpr const char* kTeam = "TEAM123456";
// Serves both as the identifier expected in the requirement and as the one given to every test
// client bundle, so that clients differ only in team and entitlements.
constexpr const char* kHostIdentifier = "com.velmora.korvane";

// ---- The requirement and the team ---------------------------------------------------------------

TEST(OstrelClientRequirement, HostApplicationOfTheOwnTeamWithTheAppGroupOrNothing) {
  EXPECT_EQ(allowedClientIdentifiers(), std::set<std::string>{kHostIdentifier});
  // The whole string is compared, so a change in the wording or order of the clauses shows up here
  // as well as a missing clause.
  EXPECT_EQ(clientCodeSigningRequirement(std::string(kTeam)),
            R"(anchor apple generic and certificate leaf[subject.OU] = "TEAM123456" and )"
            R"((identifier "com.velmora.korvane") and )"
            R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")");
  EXPECT_FALSE(clientCodeSigningRequirement(std::nullopt)) << "no team: no requirement, so no client at all";
}

// Four bundles share one identifier and differ only in their signature: a team identity, an
// identity without a team, no signature, and the same team name under anchors the trust store does
// not know. Just the first may yield a team.
TEST(OstrelOwnTeam, OnlyFromASignatureThatVerifiesAndNamesATeam) {
  platform::fs::testing::ScratchDir scratch;
  SigningFixture world;
  const auto bundle = [&](const std::string& name) {
    return SigningFixture::makeBundle(scratch.path(), name, std::string(kOstrelServiceIdentifier), "/bin/true",
                                      "ostrel");
  };
  const std::string teamSigned = bundle("Team.xpc");
  ASSERT_TRUE(platform::codesign::signCode(teamSigned, world.developerIdentity(kTeam), {}).ok());
  const std::string teamless = bundle("Teamless.xpc");
  ASSERT_TRUE(platform::codesign::signCode(teamless, world.platformIdentity(), {}).ok());
  const std::string unsignedBundle = bundle("Unsigned.xpc");
  const std::string foreign = bundle("Foreign.xpc");
  // The temporary fixture has anchors of its own, so this bundle claims the same TEAM123456 as the
  // first one. Only checking the chain against world.trust can tell the two apart.
  ASSERT_TRUE(platform::codesign::signCode(foreign, SigningFixture().developerIdentity(kTeam), {}).ok());

  using platform::appgroup::SignatureSigningFacts;
  EXPECT_EQ(ownTeamIdentifier(*SignatureSigningFacts::forCode(teamSigned, world.trust)), kTeam);
  EXPECT_FALSE(ownTeamIdentifier(*SignatureSigningFacts::forCode(teamless, world.trust)));
  EXPECT_FALSE(ownTeamIdentifier(*SignatureSigningFacts::forCode(unsignedBundle, world.trust)));
  EXPECT_FALSE(ownTeamIdentifier(*SignatureSigningFacts::forCode(foreign, world.trust)))
      << "a team claimed by a signature from untrusted anchors is not taken";
}

// ---- The object graph ---------------------------------------------------------------------------

class RefusingAuthority : public WorkspaceMutationAuthorizationAuthority {
 public:
  // Refuses whatever it is asked, so a request that gets as far as the broker ends as rejected and
  // changes no file. The graph test uses that outcome to see that the executor's hook arrives
  // there.
  bool authorize(const kivo::WorkspaceMutationRequest&, support::Date) override { return false; }
};

// Compares addresses and shared pointers rather than behaviour: two objects that merely act alike
// would not pass, because connections must see each other's cancellations and stores through the
// same instances.
TEST(OstrelServiceGraphTest, EveryConnectionGetsTheOneBridgeOverOneSetOfObjects) {
  testing::ScratchDefaults suite;
  // The registry comes before the broker that refers to it, and both come before the delegate, so
  // they are destroyed after the graph that holds plain pointers and references to them.
  WorkspaceMutationCancellationRegistry registry;
  DarwinWorkspaceMutationBroker broker(registry, std::make_shared<RefusingAuthority>());
  OstrelServiceGraph::Options options;
  options.storageDirectory = suite.scratch.path();
  options.policyEnvironment = {.defaults = suite.defaults.get(), .testProcess = true, .clock = nullptr};
  options.broker = &broker;
  options.registry = &registry;
  // A probe that finds nothing keeps this test independent of any codex installed on the machine.
  options.codexProbe = [] { return std::optional<CodexRuntimeProbeResponse>(); };
  const OstrelListenerDelegate delegate(options);
  const OstrelServiceGraph& graph = delegate.graph();

  ASSERT_TRUE(graph.bridge);
  EXPECT_EQ(graph.bridge->executor(), graph.executor);
  EXPECT_EQ(&graph.bridge->mutationBroker(), &broker);
  EXPECT_EQ(&graph.bridge->cancellationRegistry(), &registry);
  EXPECT_EQ(graph.executor->policy(), graph.policy);
  EXPECT_EQ(graph.executor->audit(), graph.audit);
  EXPECT_EQ(graph.executor->journalStore(), graph.journalStore);
  EXPECT_EQ(graph.executor->scopedStore(), graph.scopedStore);
  EXPECT_EQ(graph.policy->scopedStore(), graph.scopedStore);
  EXPECT_EQ(graph.policy->usageTracker(), graph.usageTracker);
  EXPECT_EQ(graph.journalStore->baseDirectory(), stdfs::path(suite.scratch.path()) / "journals");
  EXPECT_EQ(graph.journalStore->retentionLimits(), ExecutionJournalRetentionLimits::defaults());
  EXPECT_EQ(graph.audit->fileURL(), stdfs::path(suite.scratch.path()) / "audit-log.jsonl");
  EXPECT_EQ(graph.scopedStore->fileURL(), stdfs::path(suite.scratch.path()) / "scoped-grants.json");
  EXPECT_TRUE(graph.policy->preferencesApplied());
  EXPECT_TRUE(suite.defaults->data(KivoAuthorizationProfileStore::profileKey)) << "the profile was loaded and stored";

  const auto request = kivo::testing::sampleRequest();
  EXPECT_EQ(graph.executor->workspaceMutationExecutor()(request).outcome, kivo::WorkspaceMutationOutcome::rejected)
      << "the executor's hook reaches the broker";

  const platform::xpc::PeerIdentity peer;
  // Two separate connections are accepted to show that the second receives the very object the
  // first was given, not a fresh bridge.
  platform::xpc::ServiceConnection first(peer);
  platform::xpc::ServiceConnection second(peer);
  EXPECT_TRUE(delegate.shouldAcceptNewConnection(first));
  EXPECT_TRUE(delegate.shouldAcceptNewConnection(second));
  EXPECT_EQ(first.exportedObject(), graph.bridge);
  EXPECT_EQ(second.exportedObject(), first.exportedObject());
  EXPECT_EQ(first.exportedInterface().name, "OstrelXPCProtocol");
  EXPECT_EQ(first.exportedInterface().methods.size(), 6u);
}

// ---- The service process ------------------------------------------------------------------------

#ifdef OSTREL_SERVICE_EXECUTABLE

// One call's answer as the test client prints it.
struct Answer {
  std::string method;
  // Set when the call itself failed, for example "connection_invalid" for a refused client. An
  // error the service replied with arrives in message instead, so the two tell refusal at the
  // connection from refusal of a request.
  std::optional<std::string> failure;
  std::optional<std::string> data;  // decoded
  std::optional<std::string> message;
  bool value = false;
};

// Splits the output at newlines and reads one JSON object per line. Empty output gives no answers,
// so callers check the count before indexing. A line that is not an object with a string "method"
// breaks the precondition of the dereference below.
std::vector<Answer> parseAnswers(const std::string& output) {
  std::vector<Answer> answers;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    // On a last line without a newline, end is npos and the length becomes huge, but substr cuts
    // it at the end of the string.
    const json::Value line = json::parse(output.substr(start, end - start));
    Answer answer;
    answer.method = *line.find("method")->asString();
    if (const json::Value* failure = line.find("failure")) answer.failure = *failure->asString();
    // A JSON null counts as absent here and for the message, so has_value on the field means that
    // the service sent something.
    if (const json::Value* data = line.find("data"); data && data->asString()) {
      answer.data = std::string(support::base64Decode(*data->asString())->view());
    }
    if (const json::Value* message = line.find("message"); message && message->asString()) {
      answer.message = *message->asString();
    }
    if (const json::Value* value = line.find("value"); value && value->asBool()) answer.value = *value->asBool();
    answers.push_back(std::move(answer));
    // Needed before start is advanced: npos + 1 wraps to 0, and the loop would begin again at the
    // first line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answers;
}

// A started client: its process and the file its standard output goes to. The process is reaped by
// wait, so wait is to be called once per run.
struct ClientRun {
  pid_t pid = -1;
  std::string outputPath;

  int wait(std::vector<Answer>& answers) const {
    const platform::process::WaitResult result = platform::process::waitExit(pid);
    // The file is read only after the process has ended, when its output is complete. Writing to a
    // file rather than a pipe also means that a client never blocks because nobody is reading yet.
    std::ifstream in(outputPath);
    answers = parseAnswers(std::string(std::istreambuf_iterator<char>(in), {}));
    // A client ended by a signal gives -1, which cannot be confused with an exit status, as those
    // lie between 0 and 255.
    return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  }
};

// Holds one installed service, its trust world and its scratch directories for a single test. The
// usual order is installService, installClient, seeding, launchService, startClient and then wait
// on each run.
class OstrelServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"home/.local/bin", "data", "tmp", "run", "apps", "clients", "calls", "workspace"}) {
      stdfs::create_directories(scratch_ / dir);
    }
    ::chmod((scratch_ / "run").c_str(), 0700);
    // Resolved from the same environment the service will get, so that journals and lock files
    // placed here by a test are the ones the service opens.
    storage_ = resolveOperatorStorageDirectory(storageContext());
    ASSERT_TRUE(platform::fs::createPrivateDirectory((storage_ / "journals").string()));
  }

  void TearDown() override {
    // The service runs detached, so nothing else ends it. The check matters when a test stops
    // before the launch: servicePid_ is then still -1, and kill with -1 signals every process the
    // user may signal.
    if (servicePid_ > 0) ::kill(servicePid_, SIGKILL);
  }

  // The environment the service runs in: every user directory inside the scratch directory.
  std::vector<std::string> environment() const {
    // The division binds tighter than the plus, so each path is joined first and then appended to
    // its name, giving for example "HOME=<scratch>/home".
    std::vector<std::string> entries{"HOME=" + scratch_ / "home", "XDG_DATA_HOME=" + scratch_ / "data",
                                     "TMPDIR=" + scratch_ / "tmp", "XDG_RUNTIME_DIR=" + scratch_ / "run",
                                     "PATH=/usr/bin:/bin"};
    // The sanitizer settings of the test run are passed on, since the child would otherwise start
    // without them; a variable that is unset or empty is left out.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      std::string value = std::getenv(name) != nullptr ? std::getenv(name) : "";
      if (name == std::string_view("ASAN_OPTIONS") && !extraAsanOptions_.empty()) {
        // A colon separates the added options from existing ones: "a=1" becomes
        // "a=1:quarantine_size_mb=16", while an empty value becomes just "quarantine_size_mb=16".
        value += (value.empty() ? "" : ":") + extraAsanOptions_;
      }
      if (!value.empty()) entries.push_back(std::string(name) + "=" + value);
    }
    entries.insert(entries.end(), extraEnvironment_.begin(), extraEnvironment_.end());
    return entries;
  }

  // Where the service keeps its files: its app group is not usable (no provisioning profile) and
  // it runs outside the test harness, so the application-support rule decides.
  OperatorStorageContext storageContext() const {
    platform::appgroup::Environment variables;
    for (const std::string& entry : environment()) {
      // Split at the first equals sign only, because a value may contain more of them, as
      // sanitizer options do: "ASAN_OPTIONS=a=1" gives the name ASAN_OPTIONS and the value "a=1".
      const std::size_t equals = entry.find('=');
      variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    OperatorStorageContext context;
    context.environment = variables;
    context.directories = platform::appgroup::StandardDirectories::fromEnvironment(variables);
    context.facts = std::make_shared<platform::appgroup::UnsignedProgramFacts>();
    context.underTestHarness = false;
    return context;
  }

  // The service bundle inside a host application layout, with the anchors file the installation
  // keeps beside it; signed when an identity is given.
  void installService(const platform::codesign::SigningIdentity* identity) {
    const std::string services = scratch_ / "apps/Korvane.app/Contents/XPCServices";
    stdfs::create_directories(services);
    const std::string bundle = SigningFixture::makeBundle(services, "Ostrel.xpc", std::string(kOstrelServiceIdentifier),
                                                          OSTREL_SERVICE_EXECUTABLE, "ostrel");
    // A null identity leaves the bundle unsigned. The entitlements go in with the signature, so
    // they exist only on a signed service.
    if (identity != nullptr) {
      platform::codesign::SigningRequest request;
      request.entitlements = SigningFixture::appGroups({"group.com.velmora.korvane"});
      ASSERT_TRUE(platform::codesign::signCode(bundle, *identity, request).ok());
    }
    // These are the anchors that issued the test identities. Without them the service could verify
    // neither its own signature nor that of a client.
    SigningFixture::writeFile(scratch_ / "apps/trust-anchors.json", world_.trust.encode());
    ::chmod((scratch_ / "apps/trust-anchors.json").c_str(), 0644);
    // Symbolic links are resolved because launchService compares this string with the target of
    // /proc/<pid>/exe, which the kernel reports as a resolved path.
    serviceExecutable_ = stdfs::canonical(bundle + "/Contents/MacOS/ostrel").string();
  }

  // Builds and signs a client bundle and returns the path of the program inside it. Team and
  // entitlements are parameters so that a test can make one of them wrong at a time. Signing is
  // checked with EXPECT, since ASSERT needs a function that returns void.
  std::string installClient(const std::string& name, const std::string& team,
                            const platform::codesign::Entitlements& entitlements) {
    const std::string bundle =
        SigningFixture::makeBundle(scratch_ / "clients", name, kHostIdentifier, OSTREL_TEST_CLIENT, "korvane");
    platform::codesign::SigningRequest request;
    request.entitlements = entitlements;
    EXPECT_TRUE(platform::codesign::signCode(bundle, world_.developerIdentity(team), request).ok());
    return bundle + "/Contents/MacOS/korvane";
  }

  // Binds the endpoint, starts the service on it and records its process id for TearDown and
  // serviceMemory. The socket is bound before the launch, so a client started afterwards finds the
  // endpoint in place.
  void launchService() {
    auto endpoint = platform::xpc::ServiceEndpoint::forService(std::string(kOstrelServiceIdentifier), scratch_ / "run");
    ASSERT_TRUE(endpoint);
    auto listening = endpoint->bindListening();
    ASSERT_TRUE(listening);
    ASSERT_TRUE(platform::xpc::launchService({serviceExecutable_, {}, environment()}, listening->get()).ok());
    // The service was started detached; find it by its executable, which only it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The new process shows the service's path only once it has executed it, so the search is
    // repeated every 10 ms for up to 30 seconds.
    while (servicePid_ <= 0 && std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : stdfs::directory_iterator("/proc")) {
        std::error_code error;
        // Entries without an exe link, processes that have just ended and links that may not be
        // read set the error and give an empty path, which matches nothing. The "self" entry leads
        // to the test program, so stoi below sees only numeric names.
        if (stdfs::read_symlink(entry.path() / "exe", error).string() == serviceExecutable_) {
          servicePid_ = std::stoi(entry.path().filename().string());
        }
      }
      if (servicePid_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(servicePid_, 0);
  }

  std::string payloadFile(const std::string& name, const std::string& json) {
    const std::string path = scratch_ / ("calls/" + name);
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before its path is handed to a client.
    std::ofstream(path, std::ios::binary) << json;
    return path;
  }

  // Starts a client and returns at once, so that several can run side by side; the caller must
  // wait for each. The steps are carried out by the client in the order given, after the options
  // that name the service and its runtime directory.
  ClientRun startClient(const std::string& executable, std::vector<std::string> steps) {
    static int runs = 0;
    ClientRun run;
    // The counter gives every run its own file; two clients running at once would otherwise
    // overwrite each other's answers.
    run.outputPath = scratch_ / ("calls/output-" + std::to_string(++runs));
    std::vector<std::string> arguments{"--service", std::string(kOstrelServiceIdentifier), "--runtime-dir",
                                       scratch_ / "run"};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    // Standard output into a file; the client's own environment is the service's.
    std::vector<std::string> shellArguments{"-c", "exec \"$0\" \"$@\" > '" + run.outputPath + "'", executable};
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    const platform::process::SpawnResult spawned = platform::process::spawnProcess(
        {.executable = "/bin/sh", .arguments = shellArguments, .environment = environment()});
    EXPECT_TRUE(spawned.ok());
    run.pid = spawned.pid;
    return run;
  }

  // A create request for `relativeTarget`, signed with the approval key under epoch 0.
  std::string signedCreateRequest(
      const platform::crypto::SecretBytes& key, const support::Uuid& requestID, const support::Uuid& cancellationID,
      const std::string& relativeTarget,
      const support::Bytes& content = support::Bytes::fromString("written through the service\n")) {
    // The request names the root by its resolved path together with its device and inode, so both
    // are read from the real directory. Starting from the sample, every field that describes the
    // sample's own files has to be replaced or cleared.
    const std::string root = stdfs::canonical(scratch_ / "workspace").string();
    struct stat rootStatus {};
    EXPECT_EQ(::stat(root.c_str(), &rootStatus), 0);
    kivo::WorkspaceMutationRequest request = kivo::testing::sampleRequest();
    const support::Date now = support::Date::now();
    request.requestID = requestID;
    request.cancellationID = cancellationID;
    request.operation = kivo::WorkspaceMutationOperation::create;
    request.canonicalRoot = root;
    request.rootIdentity = kivo::WorkspaceMutationIdentity{};
    request.rootIdentity.device = rootStatus.st_dev;
    request.rootIdentity.inode = rootStatus.st_ino;
    request.rootIdentity.fileType = kivo::WorkspaceMutationFileType::directory;
    // A create in the root has no earlier target and no source, so the sample's expectations about
    // parents, hashes, identities and snapshots are dropped; they would describe files that do not
    // exist here.
    request.expectedParentIdentities.clear();
    request.expectedSourceParentIdentities.clear();
    request.relativeTarget = relativeTarget;
    request.relativeSource.reset();
    request.expectedTargetIdentity.reset();
    request.expectedSourceIdentity.reset();
    request.expectedTargetHash.reset();
    request.expectedSourceHash.reset();
    request.expectedTargetSnapshotID.reset();
    request.expectedSourceSnapshotID.reset();
    request.destinationPolicy = kivo::WorkspaceMutationDestinationPolicy::strictNew;
    request.contentData = content;
    request.contentHash = support::hex::sha256Hex(*request.contentData);
    request.mode = 0600;
    // The limit is at least 1024 bytes and otherwise the content's own size: the default 28-byte
    // text gives 1024, and the 50,000,000-byte payload gives 50,000,000.
    request.maxBytes = std::max<std::int64_t>(1024, static_cast<std::int64_t>(content.size()));
    request.deadline = now.addingTimeInterval(120);
    // Built after all other fields are set, because the digest is taken from the request as it
    // stands; a field changed later would no longer agree with the signed proof. The proof runs
    // for 300 seconds, beyond the request's deadline of 120.
    request.authorizationProof = {.schemaVersion = 1,
                                  .planID = request.planID,
                                  .requestID = requestID,
                                  .issuedAt = now,
                                  .expiresAt = now.addingTimeInterval(300),
                                  .epoch = 0,
                                  .nonce = support::Uuid::random(),
                                  .requestDigest = WorkspaceMutationCanonicalizer::requestDigest(request),
                                  .signature = ""};
    // Signed in a second step because the signature is computed over the proof itself, with the
    // signature field still empty, and over the digest already stored in it.
    request.authorizationProof.signature =
        workspaceMutationProofSignature(key, request.authorizationProof, request.authorizationProof.requestDigest);
    return json::encode(request);
  }

  // A line of /proc/<service>/status, in KiB ("VmRSS", "VmHWM").
  std::size_t serviceMemory(const std::string& key) const {
    std::ifstream status("/proc/" + std::to_string(servicePid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      // For "VmHWM:   73728 kB" the text after the colon is passed to stoul, which skips the
      // blanks and stops at the unit, giving 73728. The colon in the prefix keeps one key from
      // matching a longer one.
      if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
    }
    ADD_FAILURE() << "no " << key << " for the service";
    return 0;
  }

  platform::fs::testing::ScratchDir scratch_;
  SigningFixture world_;
  stdfs::path storage_;
  std::string serviceExecutable_;
  pid_t servicePid_ = -1;
  // Read each time environment() is called, so entries must be added before launchService to reach
  // the service; clients started later receive them too.
  std::vector<std::string> extraEnvironment_;
  std::string extraAsanOptions_;
};

// Covers the life of one service with several clients: a cancellation recorded over one connection
// stops a request sent over another, both connections read the same journal, and clients of
// another team or without the shared group are turned away.
TEST_F(OstrelServiceEndToEnd, TwoHostClientsShareOneServiceAndOthersAreRefused) {
  const platform::codesign::SigningIdentity identity = world_.developerIdentity(kTeam);
  installService(&identity);
  const auto groups = SigningFixture::appGroups({"group.com.velmora.korvane"});
  const std::string host = installClient("Korvane.app", kTeam, groups);
  const std::string otherTeam = installClient("OtherTeam.app", "OTHER12345", groups);
  // Right team and identifier but another group, so the entitlement clause alone has to refuse it;
  // otherTeam in turn fails only on the team.
  const std::string noGroup = installClient("NoGroup.app", kTeam, SigningFixture::appGroups({"group.other"}));

  // The approval key, shared through the service's keychain, and a journal with a lease.
  const platform::crypto::SecretBytes key = platform::crypto::randomSecret(kApprovalKeyBytes);
  // The test signs requests with this key and the service looks it up in the same keychain
  // directory, so it is stored before the service starts.
  platform::keychain::FileKeychain keychain(scratch_ / "data/korvane/keychain");
  ApprovalKeychainStore::runnerApproval(keychain).store(key, false);
  const ExecutionJournal journal = kivo::runner::testing::sampleJournal();
  std::ofstream(storage_ / "journals" / (journal.planID.string() + ".json"), std::ios::binary) << json::encode(journal);
  // A stand-in `codex` in the user's own tool directory.
  const std::string codex = scratch_ / "home/.local/bin/codex";
  // Answers --version with a fixed text and fails for mcp, which is why the probe is expected to
  // report version "codex-cli 9.9.9" and no MCP support.
  std::ofstream(codex) << "#!/bin/sh\ncase \"$1\" in --version) echo 'codex-cli 9.9.9';; mcp) exit 1;; esac\n";
  ::chmod(codex.c_str(), 0755);

  launchService();

  // The same pair of identifiers goes into A's cancellation and into the request B sends later; it
  // is what links the two across the connections.
  const support::Uuid cancelledRequest = kivo::testing::uuid("A0000000-0000-4000-8000-000000000001");
  const support::Uuid cancellation = kivo::testing::uuid("C0000000-0000-4000-8000-000000000001");
  const std::string mutationCancellation = payloadFile(
      "cancel-mutation.json", json::encode(kivo::WorkspaceMutationCancellationRequest{
                                  .schemaVersion = 1, .requestID = cancelledRequest, .cancellationID = cancellation}));
  const std::string planCancellation = payloadFile(
      "cancel-plan.json", json::encode(RunnerProcessCancellationRequest{
                              .planID = journal.planID, .cancellationID = journal.runnerLease->cancellationID}));
  const std::string cancelledMutation =
      payloadFile("cancelled.json", signedCreateRequest(key, cancelledRequest, cancellation, "cancelled.txt"));
  const std::string committedMutation =
      payloadFile("committed.json",
                  signedCreateRequest(key, kivo::testing::uuid("A0000000-0000-4000-8000-000000000002"),
                                      kivo::testing::uuid("C0000000-0000-4000-8000-000000000002"), "created.txt"));
  // Valid JSON that lacks the plan and the approval token, so it fails in decoding, before the
  // service's refusal of well-formed plans is reached.
  const std::string plan = payloadFile("plan.json", R"({"requestedAt":1})");
  const std::string aCancelled = scratch_ / "calls/a-cancelled";
  const std::string bConnected = scratch_ / "calls/b-connected";

  // Client A records a cancellation and then waits, connected, until B is connected too; B waits
  // for A's cancellation and then executes the request it names.
  const ClientRun a = startClient(
      host, {"--call", "ping:", "-", "--call", "cancelWorkspaceMutation:withReply:", mutationCancellation, "--touch",
             aCancelled, "--await", bConnected, "--call", "cancelApprovedActionPlan:withReply:", planCancellation,
             "--call", "executeApprovedActionPlan:withReply:", plan, "--call", "probeCodexRuntime:", "-"});
  // Each client creates its own marker before it waits for the other's, so neither can block the
  // other for good. A's marker appears only after its cancellation was answered, so B's first
  // mutation always comes after that cancellation.
  const ClientRun b = startClient(host, {"--call", "ping:", "-", "--touch", bConnected, "--await", aCancelled, "--call",
                                         "executeWorkspaceMutation:withReply:", cancelledMutation, "--call",
                                         "executeWorkspaceMutation:withReply:", committedMutation, "--call",
                                         "cancelApprovedActionPlan:withReply:", planCancellation});
  std::vector<Answer> fromA, fromB;
  // Both clients are already running, so waiting for A first does not hold B up.
  ASSERT_EQ(a.wait(fromA), 0);
  ASSERT_EQ(b.wait(fromB), 0);
  ASSERT_EQ(fromA.size(), 5u);
  ASSERT_EQ(fromB.size(), 4u);

  EXPECT_TRUE(fromA[0].value) << "ping";
  ASSERT_TRUE(fromA[1].data);
  EXPECT_TRUE(json::decode<kivo::WorkspaceMutationCancellationResponse>(*fromA[1].data).accepted);
  ASSERT_TRUE(fromA[2].data);
  // The receipt is built from the lease in the seeded journal, so equality shows that the service
  // found that journal in the storage directory the test resolved.
  EXPECT_EQ(json::decode<RunnerProcessCancellationResponse>(*fromA[2].data).receipt,
            OstrelExecutor::transportOnlyReceipt(*journal.runnerLease));
  EXPECT_FALSE(fromA[3].data);
  EXPECT_TRUE(fromA[3].message) << "a malformed plan is answered with the decoding error";
  ASSERT_TRUE(fromA[4].data);
  EXPECT_EQ(
      json::decode<CodexRuntimeProbeResponse>(*fromA[4].data),
      (CodexRuntimeProbeResponse{.executablePath = codex, .version = "codex-cli 9.9.9", .kivoMCPAvailable = false}));

  EXPECT_TRUE(fromB[0].value);
  ASSERT_TRUE(fromB[1].data) << fromB[1].message.value_or("");
  EXPECT_EQ(json::decode<kivo::WorkspaceMutationResponse>(*fromB[1].data).outcome,
            kivo::WorkspaceMutationOutcome::cancelled)
      << "A's cancellation reached the broker that serves B: " << *fromB[1].data;
  ASSERT_TRUE(fromB[2].data) << fromB[2].message.value_or("");
  EXPECT_EQ(json::decode<kivo::WorkspaceMutationResponse>(*fromB[2].data).outcome,
            kivo::WorkspaceMutationOutcome::committed)
      << *fromB[2].data;
  // The directory is checked as well as the replies: the committed file must be there, and the
  // cancelled one must never have been created.
  EXPECT_TRUE(stdfs::exists(scratch_ / "workspace/created.txt"));
  EXPECT_FALSE(stdfs::exists(scratch_ / "workspace/cancelled.txt"));
  EXPECT_EQ(fromB[3].data, fromA[2].data) << "both read the same lease";

  // A well-formed plan is refused by the service, whoever asks.
  const ClientRun planClient = startClient(
      host, {"--call", "executeApprovedActionPlan:withReply:",
             payloadFile("plan-ok.json",
                         json::serialize(json::Value(json::Value::Object{
                             {"plan", json::parse(json::encode(kivo::runner::testing::samplePlan()))},
                             {"approvalToken", json::parse(R"({"planID":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8",)"
                                                           R"("issuedAt":1,"expiresAt":2,"nonce":)"
                                                           R"("CCCCCCCC-DDDD-4EEE-8FFF-000000000000",)"
                                                           R"("sessionEpoch":0,"signature":"c2ln"})")},
                             {"requestedAt", json::Value(1.0)}})))});
  std::vector<Answer> planAnswers;
  ASSERT_EQ(planClient.wait(planAnswers), 0);
  ASSERT_EQ(planAnswers.size(), 1u);
  EXPECT_EQ(planAnswers[0].message, "Ostrel is transport-only; Korvane.app owns execution authority.");

  for (const std::string& refused : {otherTeam, noGroup}) {
    std::vector<Answer> answers;
    // Exit status 3 together with "connection_invalid" is how the test client reports a refused
    // connection; even ping, which carries no payload, gets no reply.
    EXPECT_EQ(startClient(refused, {"--call", "ping:", "-"}).wait(answers), 3) << refused;
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].failure, "connection_invalid");
  }

  // The stored profile was taken on a later turn of the service's main queue and written to its
  // own defaults.
  const platform::defaults::UserDefaults serviceDefaults(scratch_ /
                                                         "data/korvane/defaults/com.velmora.korvane.ostrel.json");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The write may come after the clients' answers, so its arrival is polled. On a timeout the loop
  // just ends, and the assertion below reports the missing profile.
  while (!serviceDefaults.data(KivoAuthorizationProfileStore::profileKey) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto profile = serviceDefaults.data(KivoAuthorizationProfileStore::profileKey);
  ASSERT_TRUE(profile);
  // The test stored no profile beforehand, so this is the mode the service starts with on a fresh
  // installation.
  EXPECT_EQ(json::decode<kivo::KivoAuthorizationProfile>(profile->view()).mode, kivo::KivoActionMode::safe);
}

// One signed client pipelines 40 mutations of about 66.7 MB each on one connection while the
// safety state's lock file is held, so that no call can be authorized. The service reads a
// call only once the calls it holds leave room for it in the client's share of its byte budget
// (a call counts from its first byte until its reply is written), and gives up on the lock
// after its lock wait (shortened here): its memory stays within the budget and every call ends
// refused. (Before, it read every call at once and queued their payloads behind the lock:
// several GiB.)
TEST_F(OstrelServiceEndToEnd, PipelinedLargeMutationsWhileTheStateIsLockedStayWithinTheBudgetAndAreRefused) {
  constexpr int kCalls = 40;
  // Base64 turns each started group of 3 bytes into 4 characters: 50,000,000 bytes make 16,666,667
  // groups and so 66,666,668 characters. Forty such calls come to about 2.7 GB.
  constexpr std::size_t kContent = 50'000'000;  // 66,666,668 bytes in base64
  const platform::codesign::SigningIdentity identity = world_.developerIdentity(kTeam);
  installService(&identity);
  const std::string host =
      installClient("Korvane.app", kTeam, SigningFixture::appGroups({"group.com.velmora.korvane"}));
  // The requests carry a proper signature under a stored key, so that the held lock, and not a
  // missing key, is what keeps them from being authorized.
  const platform::crypto::SecretBytes key = platform::crypto::randomSecret(kApprovalKeyBytes);
  platform::keychain::FileKeychain keychain(scratch_ / "data/korvane/keychain");
  ApprovalKeychainStore::runnerApproval(keychain).store(key, false);
  const std::string payload =
      payloadFile("large.json", signedCreateRequest(key, support::Uuid::random(), support::Uuid::random(), "large.bin",
                                                    support::Bytes(kContent, 0x5a)));
  // Makes sure the payload really has the size the memory figures below assume.
  ASSERT_GT(stdfs::file_size(payload), 66'600'000u);

  // Held as another process would hold it: the service's own open of the file cannot take it.
  auto held = platform::fs::lockFile(AT_FDCWD, (storage_ / ".automation-safety-state-v1.json.lock").string(),
                                     platform::fs::LockMode::exclusive);
  // The lock belongs to held and stays taken until the test returns, which is after the last
  // answer has been read.
  ASSERT_TRUE(held.ok());
  extraEnvironment_.push_back(std::string(kivo::operator_storage::kSafetyStateLockWaitVariable) + "=50");
  // Under AddressSanitizer freed blocks wait in a quarantine of 256 MB before their memory goes
  // back, so up to 256 MB of payloads already let go of would count as resident; a quarantine of
  // 16 MB still catches a use after free of small blocks, and leaves resident what the service
  // holds. (Without AddressSanitizer the option is not read.)
  extraAsanOptions_ = "quarantine_size_mb=16";
  launchService();

  // Two markers split the client's run: "pinged" tells the test that the service is serving, and
  // "go" lets the large calls start only after the baseline has been taken.
  const std::string pinged = scratch_ / "calls/pinged";
  const std::string go = scratch_ / "calls/go";
  const ClientRun client = startClient(host, {"--call", "ping:", "-", "--touch", pinged, "--await", go, "--pipeline",
                                              "executeWorkspaceMutation:withReply:", payload, std::to_string(kCalls)});
  // Waits up to 6000 rounds of 10 ms, about a minute. Polling the client as well makes an early
  // exit fail at once instead of after the full wait.
  for (int round = 0; round < 6000 && !stdfs::exists(pinged); ++round) {
    ASSERT_EQ(platform::process::pollExit(client.pid).state, platform::process::WaitResult::State::running)
        << "the client ended before its calls";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stdfs::exists(pinged));
  // The service as it stands once serving (its code, its start-up, its threads): the most it
  // has held so far, about 72 MiB. What the calls add must stay within the byte budget, 256 MiB.
  // Here the client's share (96 MiB) admits one 66.7 MB call at a time, and decoding it takes
  // about three times as much again (its JSON copied for the parser, the parser's string buffer,
  // the decoded content): some 254 MiB in all. The 64 MiB of slack are AddressSanitizer's
  // shadow of those buffers (an eighth of them), its 16 MB quarantine and allocator rounding.
  // Queued without the budget, the calls take several GiB.
  const std::size_t baselineKiB = serviceMemory("VmHWM");
  // Creating the file is the signal; its content does not matter.
  std::ofstream(go) << "";

  std::vector<Answer> answers;
  ASSERT_EQ(client.wait(answers), 0);
  // VmHWM is the highest resident size so far and does not fall when memory is freed, so one
  // reading after the last call still includes a peak reached in the middle.
  const std::size_t peakKiB = serviceMemory("VmHWM");
  ASSERT_EQ(answers.size(), std::size_t{kCalls} + 1);
  // Answer 0 belongs to the ping, so the mutations are 1 to 40. Each must carry data: the refusal
  // is a regular response with an outcome, not a failed call or a dropped connection.
  for (int i = 1; i <= kCalls; ++i) {
    ASSERT_TRUE(answers[i].data) << i << ": " << answers[i].message.value_or(answers[i].failure.value_or(""));
    const auto response = json::decode<kivo::WorkspaceMutationResponse>(*answers[i].data);
    EXPECT_EQ(response.outcome, kivo::WorkspaceMutationOutcome::rejected) << i;
    EXPECT_EQ(response.errorCode, "authorization_rejected") << i;
  }
  EXPECT_FALSE(stdfs::exists(scratch_ / "workspace/large.bin"));
  // Shifting left by 20 gives bytes and right by 10 gives KiB: 262,144 for the budget and 65,536
  // for the slack. With a baseline of 73,728 KiB the peak may reach 401,408 KiB.
  const std::size_t budgetKiB = (std::size_t{256} << 20) >> 10;
  const std::size_t slackKiB = (std::size_t{64} << 20) >> 10;
  EXPECT_LE(peakKiB, baselineKiB + budgetKiB + slackKiB)
      << "the service went from " << baselineKiB << " KiB to " << peakKiB << " KiB";
  // Both figures go into the test report, so that a slow rise can be seen while the test still
  // passes.
  RecordProperty("serviceKiBBeforeCalls", std::to_string(baselineKiB));
  RecordProperty("serviceKiBAtMost", std::to_string(peakKiB));
}

// The client has the same team, identifier and group as the one accepted in the first end-to-end
// test. Only the service's signature differs, so the refusal comes from the service having no team
// to base a requirement on.
TEST_F(OstrelServiceEndToEnd, AServiceWithoutItsOwnTeamAcceptsNoClient) {
  const platform::codesign::SigningIdentity teamless = world_.platformIdentity();
  installService(&teamless);
  const std::string host =
      installClient("Korvane.app", kTeam, SigningFixture::appGroups({"group.com.velmora.korvane"}));
  launchService();
  std::vector<Answer> answers;
  EXPECT_EQ(startClient(host, {"--call", "ping:", "-"}).wait(answers), 3);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].failure, "connection_invalid");
}

#endif  // OSTREL_SERVICE_EXECUTABLE

}  // namespace
}  // namespace ostrel
