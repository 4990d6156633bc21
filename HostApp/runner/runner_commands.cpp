/*
 * Turns the arguments of the journal, runner and guest commands into typed requests, and their
 * outcomes into a Report. The table at the end ties each command to its handler, its help text and
 * the options it accepts, so an option that a handler reads has to be declared there too. Handlers
 * read their options before they act. Desktop variants branch off at the top, before the ordinary
 * options are read, and are handled elsewhere. Problems leave as usage errors or CommandError,
 * while a step that ran but did not succeed still gives a full report, with its own exit status.
 */
#include "HostApp/runner/runner_commands.h"

#include <fcntl.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "HostApp/cli/host_installation.h"
#include "HostApp/runner/desktop_commands.h"
#include "HostApp/runner/guest_assets.h"
#include "HostApp/runner/guest_install_hint.h"
#include "HostApp/runner/plan_journal.h"
#include "HostApp/runner/runner_step.h"
#include "HostApp/storage/operator_state.h"
#include "KivoProtocol/apple_toolchain/apple_toolchain.h"
#include "KivoProtocol/runner/execution_journal_store.h"
#include "KivoProtocol/runner_host/terminal_command_catalog.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/codec.h"
#include "Support/json/enum.h"
#include "Support/json/value.h"

namespace korvane {
namespace {

namespace json = support::json;

// The identity of the Xcode at `developerDirectory` as inspected now, which is what the host
// application approves when no identity is given: the runner host inspects it again and refuses
// a toolchain that changed meanwhile.
std::string inspectedToolchainIdentity(const std::string& developerDirectory) {
  try {
    return kivo::apple_toolchain::RunnerHostAppleToolchain::inspect(developerDirectory).identity;
  } catch (const std::exception& error) {
    // Whatever standard exception the inspection throws becomes a CommandError that names the
    // directory.
    throw CommandError("the Xcode at " + developerDirectory + " could not be inspected: " + error.what());
  }
}

// Malformed text is a usage error, raised before the optional is dereferenced.
support::Uuid planOption(const std::string& text) {
  const std::optional<support::Uuid> plan = support::Uuid::parse(text);
  if (!plan) throw usageError("--plan needs a UUID, not \"" + text + "\"");
  return *plan;
}

// Accepts a whole, non-negative decimal number and nothing around it; 0 is allowed.
std::int64_t millisecondsOption(std::string_view name, const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each part catches a different input: "abc" and an empty text set an error, as does a number
  // too large for 64 bits; "12s" parses as 12 but stops before the end; "-5" parses fully and is
  // turned away by its sign.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw usageError(std::string(name) + " needs a number of milliseconds, not \"" + text + "\"");
  }
  return value;
}

std::string readDocument(const std::string& path) {
  // The same limit that the journal check applies, so a file too large to be a journal is not
  // loaded in full first.
  const std::size_t limit =
      static_cast<std::size_t>(kivo::runner::ExecutionJournalRetentionLimits::defaults().maxJournalFileBytes);
  // A link is followed here because the operator named this file. Journals in the operator storage
  // are opened under the opposite rule.
  auto bytes = platform::fs::readRegularFile(AT_FDCWD, path, limit, platform::fs::FinalLink::followed);
  // A failed open gets a message with the system's reason. It has to be told apart before the last
  // case, whose wording speaks of reading and size.
  if (!bytes && bytes.error().call == "openat")
    throw CommandError(systemError("cannot open", path, bytes.error().code));
  if (!bytes && platform::fs::isNotRegularFile(bytes.error())) throw CommandError(path + " is not a regular file");
  // Covers both an oversized file and a failed read, which is why the message states the limit.
  if (!bytes) throw CommandError("cannot read " + path + " (at most " + std::to_string(limit) + " bytes)");
  return std::move(bytes.value());
}

Report journalWrite(Arguments& args) {
  const support::Uuid plan = planOption(args.required("plan"));
  const std::string file = args.required("file");
  // Comes before the file is read and before operatorStorage() may create a directory, so an
  // argument error raised here leaves the disk untouched.
  args.finish();
  const std::string document = readDocument(file);
  const PlanJournals journals(operatorStorage());
  // The last argument puts the operator's own file name into any refusal, where the default would
  // only say "the journal".
  journals.write(plan, document, "the journal " + inQuotes(file));
  Report report;
  report.add("planID", plan.string());
  report.add("journal", journals.path(plan));
  // Counts the document as read, which is also the size on disk, since write stores it byte for
  // byte.
  report.add("bytes", json::Value(static_cast<std::int64_t>(document.size())));
  return report;
}

// Works in two phases: it reads every option that applies, then, after args.finish(), rejects
// combinations that do not go together. The type finally assigned to request.command decides which
// kind of step runs.
RunnerStepRequest launchRequest(Arguments& args) {
  RunnerStepRequest request;
  request.workspace = args.required("workspace");
  const std::optional<std::string> command = args.option("command");
  const std::vector<std::string> arguments = args.repeated("arg");
  const std::optional<std::string> source = args.option("linux-source");
  const std::optional<std::string> language = args.option("language");
  const std::optional<std::string> manifest = args.option("manifest");
  const std::optional<std::string> xcode = args.option("xcode");
  AppleStep apple;
  // The Apple options are read only with --xcode. That way --source and --developer-dir are
  // required for such a step and not asked of a catalog or Linux step.
  if (xcode) {
    apple.target = *xcode;
    apple.source = args.required("source");
    apple.developerDirectory = args.required("developer-dir");
    // Stays empty when the option is missing, which is the sign further down to inspect the
    // toolchain.
    if (auto toolchain = args.option("toolchain")) apple.toolchainSHA256 = *toolchain;
    apple.runtime = args.option("runtime");
    apple.deviceType = args.option("device-type");
    apple.uiTests = args.option("ui-tests");
  }
  // Set only when given, so that the default can depend on the kind of step, as the help text
  // lists.
  if (auto deadline = args.option("deadline-ms"))
    request.deadlineMilliseconds = millisecondsOption("--deadline-ms", *deadline);
  // Left unset without --plan, which the help text describes as a new plan.
  if (auto plan = args.option("plan")) request.planID = planOption(*plan);
  if (auto cancel = args.option("cancel-after-ms")) {
    request.cancelAfter = std::chrono::milliseconds(millisecondsOption("--cancel-after-ms", *cancel));
  }
  args.finish();
  if (xcode) {
    // Options of the other two kinds are refused rather than ignored, so the operator does not
    // believe they took effect.
    if (command || source || language || manifest || !arguments.empty()) {
      throw usageError("--xcode takes --source and --developer-dir, not --command or --linux-source");
    }
    // The comparison is exact, so "iOS" is refused.
    if (*xcode != "swift" && *xcode != "macos" && *xcode != "ios") throw usageError("--xcode is swift, macos or ios");
    // Left until the target and the option mix have been accepted, so a command line with a plain
    // mistake does not pay for an inspection. An identity given with --toolchain is passed on as
    // it stands.
    if (apple.toolchainSHA256.empty()) apple.toolchainSHA256 = inspectedToolchainIdentity(apple.developerDirectory);
    request.command = apple;
    return request;
  }
  // Equal means both or neither: with both options true == true, with none false == false, and
  // either way the request is refused. Past this line exactly one of the two is set.
  if (command.has_value() == source.has_value()) throw usageError("give either --command or --linux-source");
  if (command) {
    if (language || manifest) throw usageError("--language and --manifest belong to --linux-source");
    request.command = CatalogStep{*command, arguments};
  } else {
    if (!arguments.empty()) throw usageError("--arg belongs to --command");
    // Only the language gets its default here. A missing manifest is handed on as missing, to be
    // settled when the step runs.
    request.command = LinuxStep{*source, language.value_or("sh"), manifest};
  }
  return request;
}

// Names the two signals that the help text describes; any other appears as its decimal number.
std::string signalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : std::to_string(signal);
}

// Runs one step and reports it. Once runStep returns, a failed command is no exception: its
// output, error and lease state are all reported, and only the exit status marks it.
Report runnerLaunch(Arguments& args) {
  // Must come before launchRequest, which insists on --workspace, an option that a desktop session
  // has no use for.
  if (args.flag("desktop")) return desktopRunnerLaunch(args);
  const RunnerStepRequest request = launchRequest(args);
  // Placed after parsing and directly before the step, so that a usage error is reported first and
  // a refusal here keeps runStep from being reached.
  refuseWhilePanicLocked();
  const RunnerStepOutcome outcome = runStep(request, HostInstallation::current());
  // Refers into `outcome`, which lives until the report is complete.
  const kivo::runner_host::RunnerHostExecutionResult& result = outcome.result;
  Report report;
  report.add("planID", outcome.invocation.planID.string());
  report.add("journal", outcome.journalPath);
  report.add("leaseID", outcome.invocation.leaseID.string());
  report.add("generation", json::Value(outcome.invocation.generation));
  report.add("cancellationID", outcome.cancellationID.string());
  report.add("command", outcome.invocation.descriptor.commandID);
  report.add("runnerHostPid", json::Value(static_cast<std::int64_t>(outcome.run.identity.pid)));
  // Optional results are added only when present. A report without exitCode therefore means that
  // no exit code was given, which is not the same as 0.
  if (result.exitCode) report.add("exitCode", json::Value(static_cast<std::int64_t>(*result.exitCode)));
  if (result.errorCode) report.add("errorCode", *result.errorCode);
  if (result.errorMessage) report.add("errorMessage", *result.errorMessage);
  // Needs both the code and the message to decide, and adds nothing when neither points to a
  // missing guest.
  if (auto hint = missingLinuxGuestHint(result.errorCode, result.errorMessage)) report.add("hint", *hint);
  report.add("stdout", result.stdout);
  report.add("stderr", result.stderr);
  report.add("outputTruncated", json::Value(result.outputTruncated));
  report.add("cleanup", std::string(json::rawValue(result.cleanup)));
  report.add("effect", std::string(json::rawValue(result.effect)));
  // Encoding and parsing again turns the typed record into a JSON value, so it nests in the report
  // as an object and not as a quoted string.
  if (outcome.evidence) report.add("evidence", json::parse(json::encode(*outcome.evidence)));
  if (outcome.appleEvidence) report.add("evidence", json::parse(json::encode(*outcome.appleEvidence)));
  // Dereferences cancelAfter without a check, so it relies on cancelSent being set only for a
  // request that carried a cancel delay.
  if (outcome.run.cancelSent)
    report.add("cancellation", "SIGTERM sent after " + std::to_string(request.cancelAfter->count()) + " ms");
  // Names the signal that korvane itself received; the runner host is reported as getting SIGTERM
  // whichever one that was.
  if (outcome.run.forwardedSignal) {
    report.add("cancellation", "SIGTERM sent on " + signalName(*outcome.run.forwardedSignal));
  }
  report.add("leaseState", std::string(json::rawValue(outcome.leaseState)));
  // Comparing an empty optional with 0 gives "not equal", so a missing exit code counts as not
  // done. Exit 0 without an error code keeps the default status, while exit 3, no exit code, or
  // exit 0 with an error code all give kExitNotDone.
  if (result.exitCode != 0 || result.errorCode) report.exitStatus = kExitNotDone;
  return report;
}

// Request lines as `--requests` takes them: a frame, a click at the centre, typed text, Return and
// the frame that shows them.
std::string desktopRequestExample() {
  const std::string session = R"("sessionID":"6F9619FF-8B86-D011-B42D-00C04FC964FF")";
  // The shared start of the lines that aim at a frame. It ends in a comma, so each use only
  // appends its action, as in {"sessionID":"...","frameID":1,"action":"click","x":0.5,"y":0.5}.
  // The frame requests leave it out because they carry no frameID.
  const std::string input = "    {" + session + R"(,"frameID":1,)";
  return "    {\"action\":\"frame\"," + session + "}\n" + input + R"("action":"click","x":0.5,"y":0.5})" + "\n" +
         input + R"("action":"type","text":"hello"})" + "\n" + input + R"("action":"key","text":"return"})" + "\n" +
         "    {\"action\":\"frame\"," + session + "}\n";
}

// The catalog commands `runner launch --command` takes, and what each needs of --arg.
std::string catalogListing() {
  std::string text = "catalog commands (--command ID):\n";
  // Built from the catalog itself, so the help text follows when commands are added or removed.
  for (const std::string_view id : kivo::runner_host::TerminalCommandCatalog::allCommandIDs()) {
    const std::string need = catalogArgumentsAccepted(id);
    // Pads the ID to 22 columns: "filesystem.list" has 15 characters and gets 7 spaces. An ID of
    // 22 or more gets a single space, and the comparison also keeps the unsigned subtraction from
    // wrapping around.
    text += "  " + std::string(id) + std::string(id.size() < 22 ? 22 - id.size() : 1, ' ') + need + "\n";
  }
  // Drops the final line break. The heading is always there, so the text is not empty even if the
  // catalog is.
  text.pop_back();
  return text;
}

Report guestInstall(Arguments& args) {
  // Decided before any other option is read, so the desktop handler receives --image unread.
  if (args.flag("desktop")) return desktopGuestInstall(args);
  std::optional<std::string> image = args.option("image");
  args.finish();
  // The environment is asked only when --image is missing, so the option wins when both are set.
  if (!image) image = guestImageFromEnvironment(GuestKind::linuxGuest);
  // Neither source gave a directory, and the message names both ways to supply one.
  if (!image) throw usageError(std::string("name the built guest with --image DIR or ") + kGuestImageVariable);
  const GuestAssets installed = installGuestAssets(platform::appgroup::StandardDirectories::current().home, *image);
  Report report;
  report.add("manifestSHA256", installed.manifestSHA256);
  report.add("assetsDirectory", installed.assetsDirectory);
  report.add("kernelSHA256", installed.kernelSHA256);
  report.add("ramdiskSHA256", installed.ramdiskSHA256);
  return report;
}

}  // namespace

// The help strings are put together on each call, because parts of them come from functions and
// constants: the request example, the catalog listing and the name of the image variable. The
// desktop options stand beside the ordinary ones in the same entry, since both forms share one
// command name.
std::vector<CommandSpec> runnerCommands() {
  // In the option lists, an entry without a kind takes the default one. Only --arg is marked as
  // repeated, to match args.repeated, and options read with args.flag must be marked as flags.
  return {
      CommandSpec{"journal write",
                  "Writes a plan's execution journal into the operator storage",
                  "korvane journal write --plan PLANID --file JOURNAL.json\n"
                  "  --plan PLANID   the plan the journal belongs to (its planID)\n"
                  "  --file FILE     the journal document; checked to be that plan's journal, then\n"
                  "                  written whole under the journal's lock (mode 0600)",
                  journalWrite,
                  {{"plan"}, {"file"}}},
      CommandSpec{"runner launch",
                  "Runs one step through the runner host under a recorded lease",
                  "korvane runner launch --workspace DIR (--command ID [--arg A]... |\n"
                  "                      --linux-source FILE [--language sh] [--manifest SHA256])\n"
                  "                      [--deadline-ms N] [--plan PLANID] [--cancel-after-ms N]\n"
                  "korvane runner launch --workspace DIR --xcode swift|macos|ios --source FILE\n"
                  "                      --developer-dir D [--toolchain SHA256]\n"
                  "                      [--runtime ID --device-type ID --ui-tests FILE] [--plan PLANID]\n"
                  "  --workspace DIR     the working root of the command\n"
                  "  --command ID        a command of the runner host's catalog (filesystem.list, ...),\n"
                  "                      with its arguments as repeated --arg\n"
                  "  --linux-source FILE a source (relative to the workspace) run in the Linux guest;\n"
                  "                      --language defaults to sh, --manifest to the installed guest\n"
                  "  --xcode TARGET      build and run --source with the developer tools in --developer-dir\n"
                  "                      (an Xcode bundle's Contents/Developer) whose identity is --toolchain\n"
                  "                      (by default the identity inspected now, which this launch approves);\n"
                  "                      ios also needs --runtime, --device-type and --ui-tests. The task\n"
                  "                      works in a directory of its own per plan, beside the journals\n"
                  "  --deadline-ms N     the command's deadline (default 30000; Linux runs 120000,\n"
                  "                      developer-tool tasks 600000)\n"
                  "  --plan PLANID       the plan whose journal receives the lease (default: a new plan)\n"
                  "  --cancel-after-ms N cancel the run with SIGTERM to the runner host after N ms\n"
                  "SIGINT or SIGTERM to korvane while it waits cancels the run the same way; a second one\n"
                  "ends the runner host at once. The report is the runner host's result: exit status 0\n"
                  "when the command exited 0 with no error, 2 for any other result (a non-zero exit,\n"
                  "cancelled, deadline, refused; the report printed in full) and when korvane finds first\n"
                  "that the runner host would refuse (a missing workspace or source, arguments outside\n"
                  "the catalog). No result from the runner host (exit 64, 70, 77, killed, ...) is status\n"
                  "1; what it left running is ended, and the message names the plan and its lease's state.\n"
                  "A cancel that ends the runner host before it gives a result is status 2 with the same\n"
                  "message, saying the run was cancelled and the lease cancelled; a result that came\n"
                  "before the cancel is kept.\n"
                  "Standard error says when the runner host starts and when its result is in.\n\n"
                  "korvane runner launch --desktop [--internet] [--requests FILE|-] [--frames DIR]\n"
                  "  runs one desktop session: the runner host in desktop mode as a direct child (no\n"
                  "  lease); the request lines (one JSON request each) are sent after its ready line,\n"
                  "  each after a frame once that frame is answered; its input is closed after the\n"
                  "  last line or on SIGINT/SIGTERM. Reports every output line (an image as its size,\n"
                  "  SHA-256 and, with --frames, the file DIR/frame-N.jpg) and the exit status. On a\n"
                  "  terminal, standard error shows the boot's progress.\n"
                  "  --requests FILE|-   the request lines, from FILE or standard input (-)\n"
                  "  --frames DIR        where frames are written (created 0700)\n"
                  "  --internet          the guest takes an address from the emulator's DHCP\n"
                  "  A request line is one JSON object. \"action\" is status, start, stop, frame, click,\n"
                  "  drag, type or key. Every action but status and start names the session with\n"
                  "  \"sessionID\" (a UUID); click, drag, type and key also aim at a frame with \"frameID\"\n"
                  "  (1 or more). click takes \"x\" and \"y\" (fractions of the screen, 0 to 1) and\n"
                  "  optionally \"rightClick\"; drag also \"toX\" and \"toY\"; type takes \"text\" (1 to 4096\n"
                  "  bytes); key takes \"text\" naming return, escape, tab, backspace, up, down, left,\n"
                  "  right or home. A line that is no such request is named with its line number on\n"
                  "  standard error and not sent (the runner host would drop it without a word); the\n"
                  "  exit status is then 2. Example (a frame, a click at the centre, typed text, Return,\n"
                  "  and the frame that shows them):\n" +
                      desktopRequestExample() + "\n" + catalogListing(),
                  runnerLaunch,
                  {{"workspace"},
                   {"command"},
                   {"arg", OptionKind::repeated},
                   {"linux-source"},
                   {"language"},
                   {"manifest"},
                   {"xcode"},
                   {"source"},
                   {"developer-dir"},
                   {"toolchain"},
                   {"runtime"},
                   {"device-type"},
                   {"ui-tests"},
                   {"deadline-ms"},
                   {"plan"},
                   {"cancel-after-ms"},
                   {"desktop", OptionKind::flag},
                   {"internet", OptionKind::flag},
                   {"requests"},
                   {"frames"}}},
      CommandSpec{"guest install",
                  "Installs the built Linux guest under the runtime assets directory",
                  std::string("korvane guest install [--image DIR]\n"
                              "  --image DIR   the built guest (kernel, ramdisk, supervisor, build-info.txt as\n"
                              "                scripts/build-guest leaves them); default: $") +
                      kGuestImageVariable +
                      "\nInstalls content-addressed below $HOME as scripts/install-guest-assets does and\n"
                      "reports the manifest's SHA-256.\n\n"
                      "korvane guest install --desktop [--image DIR]\n"
                      "  installs the built desktop guest (manifest.json and objects/ as\n"
                      "  scripts/build-desktop-guest leaves them; default $KORVANE_DESKTOP_GUEST_IMAGE)\n"
                      "  and reports whether the installation pins its manifest.",
                  guestInstall,
                  {{"image"}, {"desktop", OptionKind::flag}}},
  };
}

}  // namespace korvane
