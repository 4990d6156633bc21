/*
 * Implements the service, mutation and plan cancellation commands as functions that take the
 * command line's Arguments and return a Report; serviceCommands() lists them with their help
 * texts. A mutation goes from option words to a MutateCommand, then to a built, signed and encoded
 * request, which is saved if asked, sent through an OstrelClient and reported. Sending a saved
 * file joins that path at the encoded bytes. Status and stop work without a client, from the
 * socket's peer and from /proc. Each command reads its arguments before it opens a connection, so
 * a usage error never reaches the service.
 */
#include "HostApp/service/service_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "HostApp/cli/host_installation.h"
#include "HostApp/service/mutation_proof.h"
#include "HostApp/service/mutation_request_builder.h"
#include "HostApp/service/ostrel_client.h"
#include "HostApp/service/saved_request.h"
#include "HostApp/service/service_log.h"
#include "HostApp/service/service_peer.h"
#include "HostApp/service/workspace_view.h"
#include "HostApp/storage/operator_state.h"
#include "KivoProtocol/runner/runner_service.h"
#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/no_follow_open.h"
#include "Platform/process/process_files.h"
#include "Platform/xpc/service_endpoint.h"
#include "Support/json/codec.h"
#include "Support/json/enum.h"

namespace korvane {

namespace json = support::json;
using std::chrono::seconds;

namespace {

// ---- option values ----

support::Uuid uuidOption(const std::string& text, std::string_view option) {
  if (auto id = support::Uuid::parse(text)) return *id;
  throw usageError("--" + std::string(option) + " takes a UUID such as E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

// An absent option gives nullopt, which for a mutation means a fresh identifier. A present but
// malformed one is an error and is not treated as absent.
std::optional<support::Uuid> optionalUuid(Arguments& args, std::string_view option) {
  if (auto text = args.option(option)) return uuidOption(*text, option);
  return std::nullopt;
}

// The longest deadline a request may carry, in the whole seconds --deadline takes.
constexpr auto kLongestDeadlineSeconds = static_cast<std::int64_t>(kivo::runner::kMaximumDeadlineHorizonSeconds);

// Accepts `text` only if the number uses all of it and lies within low and high, both included.
// With 1 to 600, "60" passes, while "60s" stops before the end, "0" is below the range and an
// empty text has no number. A value too large for 64 bits sets the error code, so it cannot wrap
// into the range.
std::int64_t integerOption(const std::string& text, std::string_view option, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw usageError("--" + std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  }
  return value;
}

// Reads the digits in base 8: "644" becomes 420, which is 0644. "689" stops at the 8 and is
// refused for not being read to its end. "1777" is a valid octal number but exceeds 0777, so
// set-user-ID, set-group-ID and sticky bits cannot be asked for. A minus sign is refused because
// the target is unsigned.
std::uint32_t modeOption(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0777) {
    throw usageError("--mode takes octal permission bits from 0 to 777, such as 644");
  }
  return value;
}

// The bytes of a file named on the command line, at most `limit`.
support::Bytes contentFile(const std::string& path, std::int64_t limit) {
  // The cast needs a limit that is not negative; the one caller passes maxBytes, which is at least
  // 1. A link is followed, since the path is one a person typed and lies outside the workspace
  // rules.
  auto bytes =
      platform::fs::readRegularFile(AT_FDCWD, path, static_cast<std::size_t>(limit), platform::fs::FinalLink::followed);
  // The error names the call that failed, which separates a file that could not be opened from one
  // that failed later.
  if (!bytes && bytes.error().call == "openat") {
    throw CommandError("cannot open the content file \"" + path + "\": " + std::strerror(bytes.error().code));
  }
  if (!bytes && platform::fs::isNotRegularFile(bytes.error())) {
    throw CommandError("the content file \"" + path + "\" is not a regular file");
  }
  if (!bytes) {
    // EFBIG stands for a file over `limit`, so it gets a sentence with the number instead of the
    // system's general text.
    if (bytes.error().code == EFBIG) {
      throw CommandError("the content file \"" + path + "\" exceeds the limit of " + std::to_string(limit) + " bytes");
    }
    throw CommandError("cannot read the content file \"" + path + "\": " + std::strerror(bytes.error().code));
  }
  return support::Bytes::fromString(*bytes);
}

// ---- reports ----

template <class T>
std::optional<json::Value> fieldValue(const T& value) {
  // Going through JSON text and back gives a report value for whatever type the codec can encode,
  // so new field types need no code here.
  return json::parse(json::encode(value));
}
// For an optional field this overload is the more specialised one and is chosen. An empty optional
// gives nullopt, which addFields() leaves out, instead of a JSON null.
template <class T>
std::optional<json::Value> fieldValue(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return fieldValue(*value);
}

// Every present field of a described record, in declaration order, but those in `skip`.
template <class Record>
void addFields(Report& report, const Record& record, std::initializer_list<std::string_view> skip = {}) {
  // Walks the record's public members at compile time, so Record must be described with
  // Boost.Describe. The report keys are the C++ member names: renaming a member changes what the
  // command prints.
  boost::mp11::mp_for_each<boost::describe::describe_members<Record, boost::describe::mod_public>>([&](auto member) {
    // This return leaves the lambda for one member only; the walk goes on with the next.
    if (std::find(skip.begin(), skip.end(), std::string_view(member.name)) != skip.end()) return;
    if (std::optional<json::Value> value = fieldValue(record.*member.pointer))
      report.add(member.name, std::move(*value));
  });
}

// The cancellation identifier comes from the request and is passed in by the caller, so it is
// reported whatever the outcome.
Report mutationReport(const kivo::WorkspaceMutationResponse& response, const support::Uuid& cancellationID,
                      const std::optional<std::string>& savedRequest) {
  Report report;
  addFields(report, response, {"schemaVersion", "provenance"});
  report.add("cancellationID", cancellationID.string());
  if (savedRequest) report.add("savedRequest", *savedRequest);
  // Only "committed" keeps the default exit status. Every other outcome changes it, yet the report
  // is still returned whole.
  if (response.outcome != kivo::WorkspaceMutationOutcome::committed) report.exitStatus = kExitNotDone;
  return report;
}

// Expects a request that is already signed, because the proof's expiry is read from it. The fields
// are added by hand since there is no response to walk, and "sent" is false to tell this report
// from a service answer.
Report unsentReport(const kivo::WorkspaceMutationRequest& request, const std::string& savedRequest) {
  Report report;
  report.add("requestID", request.requestID.string());
  report.add("planID", request.planID.string());
  report.add("operation", std::string(json::rawValue(request.operation)));
  report.add("cancellationID", request.cancellationID.string());
  report.add("proofExpiresAt", json::Value(support::formatISO8601(request.authorizationProof.expiresAt)));
  report.add("savedRequest", savedRequest);
  report.add("sent", json::Value(false));
  return report;
}

// The time the service may take for a request: until its deadline, and a little more for the
// answer to travel.
seconds answerTimeout(support::Date deadline) {
  // Clamping gives zero for a deadline already past and caps a far one. The cap matters for saved
  // files, whose deadline was not checked by the option parser, and it keeps the cast below in
  // range.
  const double left =
      std::clamp(deadline.timeIntervalSince(support::Date::now()), 0.0, kivo::runner::kMaximumDeadlineHorizonSeconds);
  // Rounding up avoids giving up a fraction of a second early. With 119.4 seconds left the wait is
  // 120 + 30 = 150 seconds; with none left it is still 30.
  return seconds(static_cast<std::int64_t>(std::ceil(left))) + kShortCallTimeout;
}

// ---- commands ----

Report runPing(Arguments& args) {
  // connect() throws unless the ping was answered with yes, so reaching the report already means
  // success. The client is dropped at once, as nothing else is sent.
  args.finish();
  OstrelClient::connect();
  Report report;
  report.add("service", std::string(kivo::runner::kOstrelServiceIdentifier));
  report.add("answered", json::Value(true));
  return report;
}

// The runner services started for this user's runtime directory: processes of the bundle's
// service program whose environment names the same XDG_RUNTIME_DIR as ours.
std::vector<pid_t> sessionServices() {
  std::error_code failed;
  // Links are resolved here because /proc/PID/exe shows the resolved path; an unresolved one would
  // match no process.
  const std::string executable = std::filesystem::canonical(HostInstallation::current().ostrelExecutable(), failed);
  if (failed) throw CommandError("cannot find the runner service in the bundle: " + failed.message());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The whole "NAME=value" text is kept, so it can be compared directly with an entry of another
  // process's environment.
  const std::optional<std::string> wanted =
      runtime != nullptr ? std::optional<std::string>(std::string("XDG_RUNTIME_DIR=") + runtime) : std::nullopt;
  std::vector<pid_t> found;
  for (const pid_t pid : platform::process::listProcesses()) {
    std::error_code unreadable;
    // A process that has ended or may not be inspected gives an empty path, which does not match,
    // so it is passed over without an error.
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable) != executable) continue;
    const std::string environ = platform::process::readProcessFile(pid, "environ");
    std::optional<std::string_view> named;  // the process's own XDG_RUNTIME_DIR, if it has one
    for (std::size_t start = 0; start < environ.size();) {
      // Entries are separated by null bytes. When the last one has no terminator, find() returns
      // npos and min() turns that into the end of the text.
      const std::size_t end = std::min(environ.find('\0', start), environ.size());
      const std::string_view variable(environ.data() + start, end - start);
      // If the name occurs more than once, the last entry wins. The view points into `environ`, so
      // it must not be used after this pass of the outer loop.
      if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0) named = variable;
      start = end + 1;
    }
    // Two absent values compare equal: when we have no XDG_RUNTIME_DIR, the services without one
    // are ours. A set variable never matches an absent one.
    if (named == wanted) found.push_back(pid);
  }
  return found;
}

// Who answers on this user's socket, without starting anything.
struct Answering {
  // The socket's directory and name joined by a slash, filled in even when nobody answers.
  std::string socket;
  std::optional<ServicePeer> peer;
  // Set exactly when `peer` is set, so testing `peer` is enough before reading it.
  std::optional<PeerAssessment> assessment;
};

Answering answeringService() {
  platform::xpc::Result<platform::xpc::ServiceEndpoint> endpoint =
      platform::xpc::ServiceEndpoint::forService(kivo::runner::kOstrelServiceIdentifier);
  if (!endpoint) {
    throw CommandError("the runtime directory " + platform::fs::defaultRuntimeDirectory() +
                       " cannot hold the runner service's socket (" + endpoint.failure().detail + ")");
  }
  Answering answering;
  answering.socket = endpoint->directory() + "/" + endpoint->socketName();
  answering.peer = answeringPeer(*endpoint);
  if (answering.peer) {
    // The peer is judged by our user ID and this bundle's service program, which decides whether
    // it counts as ours and whether it may be stopped.
    answering.assessment = assessPeer(*answering.peer, ::getuid(), HostInstallation::current().ostrelExecutable());
  }
  return answering;
}

Report runStatus(Arguments& args) {
  args.finish();
  const Answering answering = answeringService();
  Report report;
  report.add("service", std::string(kivo::runner::kOstrelServiceIdentifier));
  report.add("socket", answering.socket);
  report.add("answering", json::Value(answering.peer.has_value()));
  std::optional<std::string> log;
  if (answering.peer) {
    const ServicePeer& peer = *answering.peer;
    report.add("pid", json::Value(static_cast<std::int64_t>(peer.pid)));
    report.add("executable", peer.executable.empty() ? std::string("(unreadable)") : peer.executable);
    // Accepted means the peer is this installation's own service; a service of another build that
    // answers is described but reported as false.
    report.add("accepted", json::Value(answering.assessment->kind == PeerKind::thisInstallation));
    report.add("answeredBy", peerDescription(*answering.assessment, peer, answering.socket));
    // Another process's log is looked up only if it is a runner service we could stop. Without a
    // result, the place where our own service would write is reported instead.
    if (answering.assessment->stoppable()) log = processLog(peer.pid);
  }
  // Where this korvane's service writes, or would write once started.
  if (!log) log = serviceLogPlace();
  report.add("log", log.value_or("none"));
  return report;
}

Report runStop(Arguments& args) {
  args.finish();
  // This bundle's services for this runtime directory, and whatever runner service of this user
  // answers on the socket (another build's among them).
  std::vector<pid_t> services = sessionServices();
  // The services are listed before the socket is contacted, since the connection itself can start
  // one under systemd's socket unit. The answering process is then added below if the list lacks
  // it.
  const Answering answering = answeringService();
  std::optional<std::string> notStopped;
  // kill() takes 0 or a negative number as a process group, so a peer without a real pid must not
  // get into the list.
  if (answering.peer && answering.peer->pid > 0) {
    if (answering.assessment->stoppable()) {
      // The answering service is often in the list already; adding it twice would count and name
      // it twice.
      if (std::find(services.begin(), services.end(), answering.peer->pid) == services.end())
        services.push_back(answering.peer->pid);
    } else if (answering.assessment->kind != PeerKind::socketManager) {
      // Something that answers but may not be stopped is named in the report. The socket manager
      // is left out of this, as it only holds the socket for the service.
      notStopped = peerDescription(*answering.assessment, *answering.peer, answering.socket);
    }
  }
  // What each one runs, read while it still runs, to name what was stopped:
  // "ostrel (pid 1234, /opt/Korvane.app/.../ostrel)", several joined by "; ".
  std::string processes;
  for (const pid_t pid : services) {
    std::error_code unreadable;
    // The link is read before SIGTERM is sent, because it is gone once the process has ended.
    const std::string executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable).string();
    if (!processes.empty()) processes += "; ";
    processes += "ostrel (pid " + std::to_string(pid) + ", " + (unreadable ? "executable unreadable" : executable) + ")";
  }
  // All are signalled before the waiting starts, so they end side by side and share one waiting
  // time.
  for (const pid_t pid : services) ::kill(pid, SIGTERM);
  // The service ends on SIGTERM; give it a moment, then insist.
  for (int waited = 0; waited < 50; ++waited) {
    // Signal 0 sends nothing and only tests whether the pid can be signalled. With 50 rounds of
    // 100 ms the wait is at most about 5 seconds, and it ends as soon as none is left. With an
    // empty list it ends in the first round.
    if (std::none_of(services.begin(), services.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::int64_t remaining = 0;
  // Tests each pid again after the wait, so SIGKILL goes only to those still there, and counts
  // them for "killed".
  for (const pid_t pid : services) {
    if (::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      ++remaining;
    }
  }
  Report report;
  report.add("service", std::string(kivo::runner::kOstrelServiceIdentifier));
  // This counts every process that was signalled, the killed ones included: three found with one
  // that needed SIGKILL gives stopped 3 and killed 1.
  report.add("stopped", json::Value(static_cast<std::int64_t>(services.size())));
  if (!processes.empty()) report.add("processes", processes);
  if (remaining > 0) report.add("killed", json::Value(remaining));
  if (notStopped) report.add("notStopped", *notStopped);
  return report;
}

// What `mutate` was asked to do, taken from its words.
struct MutateCommand {
  std::string root;
  MutationIntent intent;
  // In seconds, counted from signing and separate from the request's deadline.
  double proofLifetime = kDefaultProofLifetimeSeconds;
  // Always set when `send` is false; mutateCommand() refuses the other combination, and
  // runMutate() relies on it.
  std::optional<std::string> savePath;
  bool send = true;
};

// Turns the words into a MutateCommand without looking at the workspace; whether the options fit
// the operation is left to buildMutationRequest(). A content file is the one thing read from disk,
// and it is read last, after the cheaper checks have passed.
MutateCommand mutateCommand(Arguments& args) {
  // Options first: the operation is the one word left that no option took.
  MutateCommand command;
  MutationIntent& intent = command.intent;
  command.root = args.required("root");
  intent.path = args.required("path");
  intent.source = args.option("source");
  const std::optional<std::string> content = args.option("content");
  const std::optional<std::string> contentPath = args.option("content-file");
  if (auto mode = args.option("mode")) intent.mode = modeOption(*mode);
  // The default stays when the option is absent. The value must be settled before the content file
  // is read below, because it bounds that read.
  if (auto limit = args.option("max-bytes")) {
    intent.maxBytes = integerOption(*limit, "max-bytes", 1, kivo::runner::kMaximumMutationBytes);
  }
  if (auto deadline = args.option("deadline")) {
    intent.deadlineSeconds = integerOption(*deadline, "deadline", 1, kLongestDeadlineSeconds);
  }
  if (auto lifetime = args.option("proof-lifetime")) {
    command.proofLifetime = static_cast<double>(integerOption(*lifetime, "proof-lifetime", 1, 600));
  }
  intent.planID = optionalUuid(args, "plan");
  intent.requestID = optionalUuid(args, "request");
  intent.cancellationID = optionalUuid(args, "cancellation");
  intent.scopeGrantID = optionalUuid(args, "scope-grant");
  intent.stableStepID = args.option("step");
  command.savePath = args.option("save-request");
  command.send = !args.flag("no-send");
  const std::string operationName = args.positional("operation (" + kivo::runner::performedOperationNames() + ")");
  args.finish();

  // The name is looked up only after the arguments are finished, so a stray word is dealt with
  // before an unknown operation.
  const std::optional<kivo::WorkspaceMutationOperation> operation = performedOperation(operationName);
  if (!operation) {
    throw usageError("unknown operation \"" + operationName + "\" (the runner service performs " +
                     kivo::runner::performedOperationNames() + ")");
  }
  intent.operation = *operation;
  if (content && contentPath) throw usageError("give either --content or --content-file, not both");
  // Without a file the signed request would be neither sent nor kept.
  if (!command.send && !command.savePath) throw usageError("--no-send needs --save-request FILE");
  // The test is for presence, not for text: an empty --content gives empty content, which differs
  // from giving none.
  if (content) intent.content = support::Bytes::fromString(*content);
  if (contentPath) intent.content = contentFile(*contentPath, intent.maxBytes);
  return command;
}

// The order matters: build from the workspace, sign, encode, check the size, save, and only then
// connect. A failure in any step before connecting leaves the service untouched.
Report runMutate(Arguments& args) {
  const MutateCommand command = mutateCommand(args);
  // Everything that can be refused here is refused before the service hears of the request.
  const WorkspaceView view = WorkspaceView::open(command.root);
  // The deadline counts from this moment, while the proof's lifetime starts at the later signing
  // below.
  kivo::WorkspaceMutationRequest request = buildMutationRequest(command.intent, view, support::Date::now());
  const kivo::operator_storage::ApprovalKey key = loadApprovalKey();
  // Signing fills the proof into `request` itself, so the encoding must come after it; bytes
  // encoded earlier would carry an empty proof.
  signMutationRequest(request, key, currentApprovalEpoch(), support::Date::now(), command.proofLifetime);
  const support::Bytes payload = support::Bytes::fromString(json::encode(request));
  // This measures the whole encoded request, proof and field names included, not only the content
  // that --max-bytes limits. It comes before saving, so no file is written that
  // loadSignedRequest() would refuse as too large.
  if (payload.size() > kivo::runner::boundedXPCPayloadLimit) {
    throw CommandError("the request is larger than the runner service accepts");
  }
  // Saving comes before connecting, so the file remains when the service cannot be reached or its
  // answer is lost. If saving fails, for example because the file exists, nothing is sent.
  if (command.savePath) saveSignedRequest(*command.savePath, payload);
  if (!command.send) return unsentReport(request, *command.savePath);

  OstrelClient client = OstrelClient::connect();
  // The timeout is worked out here, after saving and connecting, so the time these took is already
  // off the wait.
  const kivo::WorkspaceMutationResponse response =
      client.executeWorkspaceMutation(payload, answerTimeout(request.deadline));
  return mutationReport(response, request.cancellationID, command.savePath);
}

// Signs and builds nothing: the file is loaded and checked before connecting, and its decoded form
// serves only for the deadline and the cancellation identifier.
Report runSend(Arguments& args) {
  const std::string path = args.positional("request file");
  args.finish();
  const SavedRequest saved = loadSignedRequest(path);
  OstrelClient client = OstrelClient::connect();
  // A file kept past its deadline still gets the 30 seconds that answerTimeout() adds, enough for
  // the service to say no.
  const kivo::WorkspaceMutationResponse response =
      client.executeWorkspaceMutation(saved.payload, answerTimeout(saved.request.deadline));
  // No saved path is passed, as this command wrote no file, so "savedRequest" is missing from the
  // report.
  return mutationReport(response, saved.request.cancellationID, std::nullopt);
}

// Both identifiers are required, because the pair names the mutation to cancel; there are no fresh
// ones to fall back on.
Report runMutationCancel(Arguments& args) {
  kivo::WorkspaceMutationCancellationRequest request;
  request.requestID = uuidOption(args.required("request"), "request");
  request.cancellationID = uuidOption(args.required("cancellation"), "cancellation");
  args.finish();
  OstrelClient client = OstrelClient::connect();
  const kivo::WorkspaceMutationCancellationResponse response = client.cancelWorkspaceMutation(request);
  Report report;
  addFields(report, response, {"schemaVersion"});
  // A cancellation that was not recorded is an answer and not an error: the report is printed and
  // only the exit status changes.
  if (!response.accepted) report.exitStatus = kExitNotDone;
  return report;
}

// The plan and cancellation identifiers are required; lease, generation and requester stay empty
// in the request unless given. The exit status is left at its default whatever the receipt says.
Report runPlanCancel(Arguments& args) {
  kivo::runner::RunnerProcessCancellationRequest request;
  request.planID = uuidOption(args.required("plan"), "plan");
  request.cancellationID = uuidOption(args.required("cancellation"), "cancellation");
  request.leaseID = optionalUuid(args, "lease");
  if (auto generation = args.option("generation")) {
    // The parser works on signed numbers, so the upper limit is the signed maximum. With 0 as the
    // lower limit the cast to unsigned cannot change the value.
    request.generation = static_cast<std::uint64_t>(
        integerOption(*generation, "generation", 0, std::numeric_limits<std::int64_t>::max()));
  }
  if (auto requester = args.option("requested-by")) {
    // The text must be a raw value of the enumeration. An unknown one gives nullopt, which would
    // look like an option not given, so it is refused here.
    request.requestedBy = json::fromRawValue<kivo::runner::RunnerCancellationRequester>(*requester);
    if (!request.requestedBy) throw usageError("--requested-by takes local, cli, kivoHub, shutdown or timeout");
  }
  args.finish();
  OstrelClient client = OstrelClient::connect();
  const kivo::runner::RunnerProcessCancellationResponse response = client.cancelApprovedActionPlan(request);
  Report report;
  // A receipt for a request that named no lease carries an identifier nobody recorded: leave it out.
  if (request.leaseID) {
    addFields(report, response.receipt);
  } else {
    addFields(report, response.receipt, {"leaseID"});
  }
  // Added by hand because it sits beside the receipt in the response, and the walk above covers
  // only the receipt's own members.
  report.add("requestedCancellationID", response.requestedCancellationID.string());
  return report;
}

// The numbers in this text are written out, not taken from the constants: the default deadline of
// 120 and the byte limit are set in MutationIntent, and the 600 for the proof in mutateCommand().
// A change there needs one here too.
constexpr const char* kMutateUsage =
    "usage: korvane mutate <create|replace|append|copy|mkdir> --root DIR --path PATH [options]\n"
    "\n"
    "Builds a workspace mutation request from the workspace as it is now (root and parent\n"
    "identities; for replace and append the target's identity and hash; for copy the source's),\n"
    "signs a fresh single-use proof under the current approval epoch and sends it to the runner\n"
    "service. The service's answer is printed as it is: outcome, side effect, bytes, identities\n"
    "and hashes before and after, error code and message. A \"partial\" or \"unknown\" outcome is not\n"
    "retried; reconcile it by the identities reported. The exit status is 0 when the outcome is\n"
    "\"committed\" and 2 for any other answer (the report still printed in full).\n"
    "\n"
    "  --root DIR              the granted workspace root\n"
    "  --path PATH             the target, relative to the root (or absolute below it)\n"
    "  --source PATH           copy: the file to copy\n"
    "  --content TEXT          create, replace, append: the bytes to write (append: to add);\n"
    "                          text that begins with \"--\" goes in a --content-file\n"
    "  --content-file FILE     the same, read from a file\n"
    "  --mode OCTAL            create, copy, mkdir: permission bits of the new entry (e.g. 644)\n"
    "  --max-bytes N           the request's byte limit (default and most 67108864)\n"
    "  --deadline SECONDS      how long the service may work on it (default 120, at most 86400)\n"
    "  --proof-lifetime SEC    how long the proof stays valid (default 60, at most 600)\n"
    "  --plan ID, --request ID, --cancellation ID, --scope-grant ID\n"
    "                          identifiers to use instead of fresh ones (a cancellation sent\n"
    "                          earlier with the same request and cancellation IDs stops it)\n"
    "  --step TEXT             the stable step identifier (default korvane-<operation>)\n"
    "  --save-request FILE     also write the signed request to a new file (0600) for\n"
    "                          `korvane mutation send`\n"
    "  --no-send               with --save-request: write the signed request, send nothing";

}  // namespace

// Each entry holds the command's words, a one-line summary, the usage text, the function and the
// options it takes. The option names must agree with those the function reads from its Arguments,
// so a new option is added in both places. "no-send" is marked as a flag because it is read with
// flag() and has no value; the entries without a list read no options.
std::vector<CommandSpec> serviceCommands() {
  return {
      {"service ping", "Checks that the runner service answers this client",
       "usage: korvane service ping\n\nConnects to the runner service (starting it when it is not running) and pings "
       "it.",
       runPing},
      {"service status", "Says which runner service answers on this user's socket",
       "usage: korvane service status\n\n"
       "Connects to the runner service's socket, sending nothing and starting nothing itself (under\n"
       "systemd's socket unit the connection starts the service), and reports who listens there,\n"
       "from the socket's peer credentials: its pid and executable, whether it is this installation's\n"
       "service (accepted: true) or another build's, whose service may refuse this korvane, and where\n"
       "the service's output goes (the journal, else a file under $XDG_STATE_HOME/korvane).",
       runStatus},
      {"service stop", "Stops the runner service of this user's runtime directory",
       "usage: korvane service stop\n\nSends SIGTERM to the runner service that answers on this user's socket, "
       "whichever build\n"
       "it comes from, and to this installation's services started for this XDG_RUNTIME_DIR\n"
       "(SIGKILL if they have not ended after 5 seconds) and reports how many were stopped and\n"
       "which (processes: each one's pid and executable); none running is not an error. The next\n"
       "connection starts it again.",
       runStop},
      {"mutate",
       "Signs and sends one workspace mutation to the runner service",
       kMutateUsage,
       runMutate,
       {{"root"},
        {"path"},
        {"source"},
        {"content"},
        {"content-file"},
        {"mode"},
        {"max-bytes"},
        {"deadline"},
        {"proof-lifetime"},
        {"plan"},
        {"request"},
        {"cancellation"},
        {"scope-grant"},
        {"step"},
        {"save-request"},
        {"no-send", OptionKind::flag}}},
      {"mutation send", "Sends a saved signed mutation request again, unchanged",
       "usage: korvane mutation send FILE\n\n"
       "Sends the request a `korvane mutate --save-request FILE` wrote, byte for byte. Its proof was\n"
       "used already, so the runner service refuses it (\"authorization_rejected\").",
       runSend},
      {"mutation cancel",
       "Asks the runner service to cancel a workspace mutation",
       "usage: korvane mutation cancel --request ID --cancellation ID\n\n"
       "Cancels the mutation with this request and cancellation identifier, whether it runs now,\n"
       "arrives within 30 seconds, or has finished (then nothing happens). `accepted` means the\n"
       "cancellation was recorded, not that anything stopped.",
       runMutationCancel,
       {{"request"}, {"cancellation"}}},
      {"plan cancel",
       "Asks the runner service about cancelling an approved plan's runner",
       "usage: korvane plan cancel --plan ID --cancellation ID [--lease ID] [--generation N]\n"
       "                           [--requested-by local|cli|kivoHub|shutdown|timeout]\n\n"
       "Sends the plan's runner cancellation (the lease's cancellation identifier) and prints the\n"
       "service's receipt. The service stops nothing itself; the receipt says what is known.",
       runPlanCancel,
       {{"plan"}, {"cancellation"}, {"lease"}, {"generation"}, {"requested-by"}}},
  };
}

}  // namespace korvane
