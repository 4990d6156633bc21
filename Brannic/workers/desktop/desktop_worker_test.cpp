/*
 * Drives the worker against a scripted machine, a temporary home directory and a clock that moves
 * when a test says so. The fixture installs a small kernel, ramdisk and matching manifest; tests
 * alter one of these, start the worker and compare the refusal sentence, the collected output
 * lines or the bytes the guest received. Most feed handleGuestOutput and handleHostInput directly
 * and call tick themselves, so limits are checked at exact values without waiting. Completions
 * from the machine pass through the main run loop, which settle and runUntil turn in real time.
 * Tables of cases use a fresh Session for each entry.
 */
#include "Brannic/workers/desktop/desktop_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "KivoProtocol/wire/desktop_session.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/process/pipe.h"
#include "Platform/vm/scripted_machine.h"
#include "Support/base64/base64.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace brannic {
namespace {

namespace fs = std::filesystem;
namespace text = desktop_text;
using platform::dispatch::RunLoop;
using platform::vm::ScriptedBackend;
using platform::vm::ScriptedMachine;
using support::hex::sha256Hex;
using Clock = DesktopWorker::Clock;

// The contents are arbitrary, since the worker compares hashes and sizes. The file names and
// manifest entries are derived from them.
constexpr std::string_view kKernel = "kernel image";
constexpr std::string_view kRamdisk = "ramdisk image";
constexpr std::string_view kSession = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// A complete click, with the frame and the position it refers to; a click without these is used
// below as an invalid request.
std::string click() {
  return R"({"action":"click","sessionID":")" + std::string(kSession) + R"(","frameID":1,"x":0.5,"y":0.5})";
}
std::string frame() { return R"({"action":"frame","sessionID":")" + std::string(kSession) + R"("})"; }
std::string stop() { return R"({"action":"stop","sessionID":")" + std::string(kSession) + R"("})"; }
// What the guest should receive for a request: the worker sends its own encoding, so tests must
// not compare with the line they passed in.
std::string reencoded(const std::string& line) {
  return support::json::encode(support::json::decode<kivo::KivoDesktopRequest>(line)) + "\n";
}
// `bytes` must be at least 2 to hold the opening marker. A multiple of 3 gives exactly 4/3 as many
// characters, which the size limit tests rely on.
std::string jpegBase64(std::size_t bytes) {
  std::string raw(bytes, 'x');
  raw[0] = '\xFF';
  raw[1] = '\xD8';
  return support::base64Encode(raw);
}

// A home directory holding an installed desktop runtime, a scripted machine and a clock the test
// moves. Each fixture pins its own manifest, so a change to it reaches the check it targets.
class DesktopWorkerTest : public ::testing::Test {
 public:
  DesktopWorkerTest() {
    // The resolved path is needed because start refuses a home reached through a link, and a
    // system's temporary directory may itself be one.
    home_ = *platform::fs::realPath(dir_.path());
    assets_ = home_ + "/" + std::string(DesktopWorker::assetsRelativePath);
    fs::create_directories(assets_ + "/objects");
    kernelFile_ = "objects/" + sha256Hex(kKernel) + ".kernel";
    ramdiskFile_ = "objects/" + sha256Hex(kRamdisk) + ".ramdisk";
    writeFile(assets_ + "/" + kernelFile_, kKernel);
    writeFile(assets_ + "/" + ramdiskFile_, kRamdisk);
    writeManifest(manifest());
  }

  static void writeFile(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  // `extra` goes in between existing members, so it has to end with a comma. The kernel hash
  // stands before the kernel file name, which matters to cases that change its first occurrence.
  std::string manifest(const std::string& extra = "") const {
    return R"({"guest":"kivo-desktop-v1","schemaVersion":1,"networkDevices":0,"sharedDirectories":0,)" + extra +
           R"("kernelSHA256":")" + sha256Hex(kKernel) + R"(","kernelFile":")" + kernelFile_ + R"(","ramdiskSHA256":")" +
           sha256Hex(kRamdisk) + R"(","ramdiskFile":")" + ramdiskFile_ + R"("})";
  }

  void writeManifest(const std::string& content) {
    writeFile(assets_ + "/manifest.json", content);
    // The pin follows each rewritten manifest; otherwise all altered manifests would fail the hash
    // comparison before reaching the check they are meant for.
    pin_ = sha256Hex(std::string_view(content));
  }

  std::shared_ptr<DesktopWorker> makeWorker(int standardInput = -1) {
    DesktopWorker::Environment environment;
    // home_ and pin_ are copied when the worker is made, so a case must change them earlier. The
    // clock and parent are read through `this`, so changing now_ or parent_ later still takes
    // effect.
    environment.backend = backend_;
    environment.now = [this] { return now_; };
    environment.home = home_;
    environment.manifestPin = pin_;
    environment.parentProcess = [this] { return parent_; };
    environment.output = [this](std::string_view line) { lines_.emplace_back(line); };
    environment.standardInput = standardInput;
    worker_ = DesktopWorker::make(environment);
    return worker_;
  }

  // The sentence start() refuses with; empty when it starts.
  std::string refusal(bool internet = false) {
    // Makes a new worker each time, replacing the previous one. Any standard exception counts as a
    // refusal, not just the worker's own type.
    makeWorker();
    try {
      worker_->start(internet);
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  bool runUntil(const std::function<bool()>& done) {
    // The wait uses real time, up to ten seconds, because completions arrive through the run loop.
    // The worker's clock now_ stands still meanwhile.
    RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), done);
    return done();
  }
  // Lets every queued completion and notification run.
  void settle() { RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(30)); }
  void advance(double seconds) {
    // Moves the worker's clock alone; nothing happens until the test calls tick or delivers input.
    now_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Valid after a successful start; a later start in the same fixture makes it refer to the newer
  // machine.
  ScriptedMachine& machine() { return *backend_->lastMachine(); }

  void startReady() {
    // A failed ASSERT returns from this helper but not from the test that called it.
    ASSERT_EQ(refusal(), "");
    settle();
    worker_->handleGuestOutput("KIVO_DESKTOP_READY\n");
    ASSERT_TRUE(worker_->ready());
    // Drops the ready line, so that tests which begin here see later output alone.
    lines_.clear();
  }
  // Ticks until the queue for the guest is empty and returns what the guest read.
  std::string drained() {
    // The bound keeps a guest that accepts nothing from hanging the test; 100 ticks move up to
    // 409,600 bytes, far more than the queue holds.
    for (int i = 0; i < 100 && worker_->pendingWriteBytes() > 0; ++i) worker_->tick();
    return machine().guestInput();
  }

  platform::fs::testing::ScratchDir dir_;
  std::string home_, assets_, kernelFile_, ramdiskFile_;
  std::optional<std::string> pin_;
  std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>();
  Clock::time_point now_ = Clock::now();
  pid_t parent_ = 4242;
  std::vector<std::string> lines_;
  // Declared last and so destroyed first: the worker's callbacks refer to the clock, parent and
  // lines above.
  std::shared_ptr<DesktopWorker> worker_;
};

// A second, independent session inside one test (tables of cases).
struct Session : DesktopWorkerTest {
  // Test leaves TestBody pure virtual; the empty one lets a Session be created as an ordinary
  // object. The fixture prepares itself in its constructor, so it is ready without the framework's
  // help.
  void TestBody() override {}
};

// The expected sentence shows which check refused: the manifest's place and shape, the identity
// entries, the files' type and size, or the hashes. A case therefore has to pass all checks that
// come before its own.
TEST_F(DesktopWorkerTest, StartRefusesRuntimesThatAreNotTheInstalledOne) {
  // The same hash in capitals still names the same content, so a refusal shows that the spelling
  // itself is checked.
  const std::string upper = [] {
    std::string hex = sha256Hex(kKernel);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  }();
  struct Case {
    const char* name;
    std::function<void(DesktopWorkerTest&)> arrange;
    std::string_view expected;  // empty: starts
  };
  const std::vector<Case> cases = {
      {"installed runtime", [](DesktopWorkerTest&) {}, ""},
      {"extra key ignored", [](DesktopWorkerTest& t) { t.writeManifest(t.manifest(R"("note":"x",)")); }, ""},
      {"manifest of 16,383 bytes",
       [](DesktopWorkerTest& t) {
         // Measures the manifest with an empty pad; each 'p' then adds one byte, so filling up the
         // difference gives exactly 16,383 bytes, the longest that is accepted.
         const std::string base = t.manifest(R"("pad":"",)");
         t.writeManifest(t.manifest(R"("pad":")" + std::string(16'383 - base.size(), 'p') + R"(",)"));
       },
       ""},
      {"manifest of 16,384 bytes",
       [](DesktopWorkerTest& t) {
         // One byte more than the case before, which reaches the limit and is refused.
         const std::string base = t.manifest(R"("pad":"",)");
         t.writeManifest(t.manifest(R"("pad":")" + std::string(16'384 - base.size(), 'p') + R"(",)"));
       },
       text::runtimeMissing},
      {"schema version 2",
       [](DesktopWorkerTest& t) {
         std::string m = t.manifest();
         // 17 is the length of "schemaVersion":1 with its quotes, so the replacement covers the
         // member and nothing after it.
         m.replace(m.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2");
         t.writeManifest(m);
       },
       text::runtimeMissing},
      {"one network device",
       [](DesktopWorkerTest& t) {
         std::string m = t.manifest();
         m.replace(m.find("\"networkDevices\":0"), 18, "\"networkDevices\":1");
         t.writeManifest(m);
       },
       text::runtimeMissing},
      {"shared directories missing",
       [](DesktopWorkerTest& t) {
         std::string m = t.manifest();
         // The 22 characters include the comma, which leaves valid JSON with the member gone: a
         // missing count is refused just like a wrong one.
         m.erase(m.find("\"sharedDirectories\":0,"), 22);
         t.writeManifest(m);
       },
       text::runtimeMissing},
      {"no manifest", [](DesktopWorkerTest& t) { fs::remove(t.assets_ + "/manifest.json"); }, text::runtimeMissing},
      {"home through a link",
       [](DesktopWorkerTest& t) {
         // Inside the home it names, so that removing the scratch directory removes the link too.
         fs::create_directory_symlink(t.home_, t.home_ + "/link");
         t.home_ += "/link";
       },
       text::runtimeMissing},
      {"upper-case kernel hex",
       [upper](DesktopWorkerTest& t) {
         std::string m = t.manifest();
         // Changes the first occurrence, the value of kernelSHA256, and leaves the file name
         // alone. The spelling is checked before the two are compared.
         m.replace(m.find(sha256Hex(kKernel)), 64, upper);
         t.writeManifest(m);
       },
       text::identityInvalid},
      {"kernel hex of 63 characters",
       [](DesktopWorkerTest& t) {
         std::string m = t.manifest();
         // Removing one digit leaves 63, so the hash fails on its length.
         m.erase(m.find(sha256Hex(kKernel)), 1);
         t.writeManifest(m);
       },
       text::identityInvalid},
      {"kernel file with the ramdisk suffix",
       [](DesktopWorkerTest& t) {
         std::string m = t.manifest();
         const std::string right = t.kernelFile_;
         // The name has the right hash and directory; its suffix alone disagrees with the object
         // it is listed for.
         m.replace(m.find(right), right.size(), "objects/" + sha256Hex(kKernel) + ".ramdisk");
         t.writeManifest(m);
       },
       text::identityInvalid},
      {"empty kernel", [](DesktopWorkerTest& t) { writeFile(t.assets_ + "/" + t.kernelFile_, ""); },
       text::assetsChanged},
      {"kernel over 64 MiB", [](DesktopWorkerTest& t) { fs::resize_file(t.assets_ + "/" + t.kernelFile_, 67'108'865); },
       text::assetsChanged},
      {"ramdisk linked to the right content",
       [](DesktopWorkerTest& t) {
         // The linked file still has the right bytes and would pass the hash, so the refusal comes
         // from the link itself.
         const std::string path = t.assets_ + "/" + t.ramdiskFile_;
         fs::rename(path, t.home_ + "/elsewhere");
         fs::create_symlink(t.home_ + "/elsewhere", path);
       },
       text::assetsChanged},
      {"kernel content changed",
       [](DesktopWorkerTest& t) { writeFile(t.assets_ + "/" + t.kernelFile_, "kernel imagf"); },
       text::checksumMismatch},
      {"manifest edited after install",
       [](DesktopWorkerTest& t) {
         // writeManifest moves the pin along, so the old one is put back to imitate a file edited
         // after installation. The edit is harmless in itself, as the "extra key ignored" case
         // shows.
         const std::string pinned = *t.pin_;
         t.writeManifest(t.manifest(R"("note":"x",)"));
         t.pin_ = pinned;
       },
       text::checksumMismatch},
      {"no pin", [](DesktopWorkerTest& t) { t.pin_.reset(); }, text::checksumMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home, manifest and machine for each case, so that no change reaches the next one.
    Session fresh;
    c.arrange(fresh);
    EXPECT_EQ(fresh.refusal(), c.expected);
  }
}

TEST_F(DesktopWorkerTest, MachineHasNetworkOnlyWhenAskedAndNothingElse) {
  // Both runs share the fixture: refusal replaces the worker, and machine() then returns the one
  // started last.
  for (const bool internet : {false, true}) {
    SCOPED_TRACE(internet);
    ASSERT_EQ(refusal(internet), "");
    const platform::vm::Configuration& config = machine().configuration();
    // The numbers are written out instead of taken from the worker's constants, so changing a
    // constant makes the test fail.
    EXPECT_EQ(config.cpuCount, 2);
    EXPECT_EQ(config.memorySize, 3'221'225'472u);
    EXPECT_EQ(config.entropyDeviceCount, 1);
    EXPECT_EQ(config.consolePorts.size(), 1u);
    EXPECT_TRUE(config.storageDevices.empty());
    EXPECT_TRUE(config.directorySharingDevices.empty());
    EXPECT_EQ(config.networkDevices.size(), internet ? 1u : 0u);
    EXPECT_EQ(config.bootLoader.commandLine, internet ? "console=hvc0 rdinit=/init panic=1 quiet kivo_internet=1"
                                                      : "console=hvc0 rdinit=/init panic=1 quiet");
    EXPECT_EQ(config.bootLoader.kernelPath, assets_ + "/" + kernelFile_);
    EXPECT_EQ(config.bootLoader.initialRamdiskPath, assets_ + "/" + ramdiskFile_);
    // The machine is told where the session may speak: the ready line the worker itself reads.
    ASSERT_TRUE(config.consoleReady);
    EXPECT_TRUE(config.consoleReady("boot\n  KIVO_DESKTOP_READY \r\n"));
  }
}

// The marker counts once its line has ended and when it fills the whole line apart from blanks. A
// longer word that begins with it, or text in front of it, does not count.
TEST(DesktopWorkerReadyPoint, IsTheReadyLineTheWorkerReads) {
  struct Case {
    std::string_view console;
    bool ready;
  };
  for (const Case& c : {Case{"KIVO_DESKTOP_READY\n", true}, Case{"noise\n\tKIVO_DESKTOP_READY\r\n", true},
                        Case{"KIVO_DESKTOP_READY", false}, Case{"not KIVO_DESKTOP_READY\n", false},
                        Case{"KIVO_DESKTOP_READY_V2\n", false}, Case{"", false}}) {
    SCOPED_TRACE(c.console);
    EXPECT_EQ(DesktopWorker::consoleShowsReady(c.console), c.ready);
  }
}

TEST_F(DesktopWorkerTest, StopsOnceAndFinishesOnce) {
  // The stop stays open until completeStop, which makes the time between asking and finishing
  // visible.
  backend_->script.completeStopAutomatically = false;
  ASSERT_EQ(refusal(), "");
  settle();
  worker_->requestStop();
  // The second request returns early, hence the single stop seen by the machine.
  worker_->requestStop();
  EXPECT_EQ(machine().stopRequests(), 1);
  EXPECT_FALSE(worker_->finished());
  machine().completeStop();
  ASSERT_TRUE(runUntil([this] { return worker_->finished(); }));
  // Finishing again changes nothing, and a requested stop writes no error line.
  worker_->finish();
  EXPECT_TRUE(lines_.empty());
}

TEST_F(DesktopWorkerTest, GuestPoweringOffReportsOnlyBeforeReadiness) {
  ASSERT_EQ(refusal(), "");
  settle();
  worker_->handleGuestOutput("first\nsecond\n");
  // Each line is stored behind a line break, so the text begins with one even for the first line.
  EXPECT_EQ(worker_->startupDiagnostic(), "\nfirst\nsecond");
  machine().guestPowersOff();
  ASSERT_TRUE(runUntil([this] { return worker_->finished(); }));
  // In this raw string \n is a backslash and an 'n', the form in which JSON output carries a line
  // break.
  EXPECT_EQ(lines_, std::vector<std::string>{R"({"error":"The guest stopped during startup. \nfirst\nsecond"})"});

  lines_.clear();
  // A second worker in the same fixture: once ready, a power-off is the normal end and writes
  // nothing.
  startReady();
  machine().guestPowersOff();
  ASSERT_TRUE(runUntil([this] { return worker_->finished(); }));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(DesktopWorkerTest, GuestLinesBecomeOutputLines) {
  // 1,125,000 bytes form 375,000 groups of three, each four characters long: exactly 1,500,000.
  const std::string exact = jpegBase64(1'125'000);  // 1,500,000 characters
  ASSERT_EQ(exact.size(), 1'500'000u);
  // Base64 grows in steps of four characters, so 1,500,004 is the smallest full length above the
  // limit.
  const std::string over = jpegBase64(1'125'003);
  ASSERT_EQ(over.size(), 1'500'004u);
  // Valid base64 of other content: the text passes the alphabet test and is turned down for its
  // first two bytes.
  const std::string notJpeg = support::base64Encode(std::string_view("GIF89a"));
  struct Case {
    const char* name;
    std::string console;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"marker between blanks and before a carriage return",
       "  KIVO_DESKTOP_READY \nKIVO_DESKTOP_READY\r\n",
       {R"({"ready":true})", R"({"ready":true})"}},
      {"image of exactly the limit",
       R"({"image":")" + exact + "\"}\n",
       {"{\"image\":" + support::json::encode(exact) + "}"}},
      {"image over the limit", R"({"image":")" + over + "\"}\n", {}},
      {"bad image with an error",
       R"({"image":")" + notJpeg +
           R"(","error":"no frame"})"
           "\n",
       {R"({"error":"no frame"})"}},
      {"good image with an error",
       R"({"image":")" + exact +
           R"(","error":"x"})"
           "\n",
       {"{\"image\":" + support::json::encode(exact) + "}"}},
      {"image with a character outside the alphabet",
       R"({"image":"/9j/\n"})"
       "\n",
       {}},
      {"error of 401 characters",
       R"({"error":")" + std::string(401, 'e') + "\"}\n",
       {R"({"error":")" + std::string(400, 'e') + "\"}"}},
      {"error that is a number",
       R"({"error":7})"
       "\n",
       {}},
      {"line split across deliveries is held", R"({"error":"pa)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session fresh;
    ASSERT_EQ(fresh.refusal(), "");
    // The case goes in as one delivery and the handler runs at once, so the lines can be compared
    // without turning the run loop.
    fresh.worker_->handleGuestOutput(c.console);
    EXPECT_EQ(fresh.lines_, c.expected);
  }
}

TEST_F(DesktopWorkerTest, GuestFloodStopsEvenWhenItCompletesLines) {
  ASSERT_EQ(refusal(), "");
  // One million bytes without a line end are held, which is still within the limit of 2,000,000.
  worker_->handleGuestOutput(std::string(1'000'000, 'a'));
  // The 20 bytes are the marker's 18 and two line ends. Together with the held million this makes
  // 2,000,001, one over, so the marker must go unread although its line is complete.
  std::string delivery = "\nKIVO_DESKTOP_READY\n" + std::string(1'000'001 - 20, 'b');
  ASSERT_EQ(delivery.size(), 1'000'001u);
  worker_->handleGuestOutput(delivery);
  EXPECT_TRUE(worker_->stopping());
  EXPECT_FALSE(worker_->ready());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(DesktopWorkerTest, ReadinessLimitIsStrict) {
  ASSERT_EQ(refusal(), "");
  settle();
  // Exactly 90 seconds is still allowed.
  advance(90);
  worker_->tick();
  EXPECT_TRUE(lines_.empty());
  advance(0.01);
  worker_->tick();
  // The second tick must not repeat the error, since the worker is already stopping.
  worker_->tick();
  EXPECT_EQ(lines_, std::vector<std::string>{R"({"error":")" + std::string(text::notReadyInTime) + "\"}"});
  EXPECT_TRUE(worker_->stopping());
}

TEST_F(DesktopWorkerTest, RequestsAreRelayedOnlyWhenReadyAndAllowed) {
  // Before readiness a click is dropped and not replayed afterwards.
  ASSERT_EQ(refusal(), "");
  settle();
  // The guest is not ready yet, so this click is discarded and not kept for later; the empty
  // drained() after readiness shows it.
  worker_->handleHostInput(click() + "\n");
  worker_->handleGuestOutput("KIVO_DESKTOP_READY\n");
  EXPECT_EQ(drained(), "");

  // Five lines of which one gets through: status and start are not passed on, "not json" does not
  // decode, the click lacks its frame and position, and the frame request is relayed.
  worker_->handleHostInput(std::string(R"({"action":"status"})"
                                       "\n"
                                       R"({"action":"start"})"
                                       "\nnot json\n") +
                           R"({"action":"click","sessionID":")" + std::string(kSession) + R"("})" + "\n" + frame() +
                           "\n");
  EXPECT_EQ(drained(), reencoded(frame()));
  EXPECT_FALSE(worker_->stopping());
}

TEST_F(DesktopWorkerTest, StopEndsTheDeliveryAndIsNeverRelayed) {
  ASSERT_EQ(refusal(), "");
  settle();
  worker_->handleHostInput(R"({"action":"stop"})"
                           "\n");  // no session: not valid
  // A stop without a session fails the validity check and is skipped like any other invalid
  // request.
  EXPECT_FALSE(worker_->stopping());
  worker_->handleHostInput(stop() + "\n");  // before readiness, still stops
  EXPECT_TRUE(worker_->stopping());

  // A separate worker that is ready, because the first is already stopping.
  Session ready;
  ready.startReady();
  // The click is valid and the guest is ready, so it would be relayed if the stop before it did
  // not end the delivery.
  ready.worker_->handleHostInput(stop() + "\n" + click() + "\n");
  EXPECT_TRUE(ready.worker_->stopping());
  ready.worker_->tick();
  EXPECT_EQ(ready.machine().guestInput(), "");
}

TEST_F(DesktopWorkerTest, GuestGetsTheCheckedRequestNotTheBytesThatArrived) {
  startReady();
  // "command" is a key the request type does not know; it must vanish when the request is encoded
  // again.
  const std::string unknown = R"({"action":"type","sessionID":")" + std::string(kSession) +
                              R"(","frameID":2,"text":"hi","command":"rm -rf /"})";
  // "text" appears twice, the second time with 5,000 characters. The test leaves open whether the
  // line is refused or relayed, but the long value must not reach the guest.
  const std::string repeated = R"({"action":"key","sessionID":")" + std::string(kSession) +
                               R"(","frameID":2,"text":"Return","text":"")" + std::string(5000, 'z') + "\"}";
  worker_->handleHostInput(unknown + "\n" + repeated + "\n");
  const std::string guest = drained();
  EXPECT_EQ(guest.find("command"), std::string::npos);
  EXPECT_EQ(guest.find("zzzz"), std::string::npos);
  // Compares the first relayed line alone, because the repeated key may or may not have produced a
  // second.
  EXPECT_EQ(guest.substr(0, guest.find('\n') + 1), reencoded(unknown));
}

TEST_F(DesktopWorkerTest, PendingLimitDropsRequestsButInputStillCounts) {
  startReady();
  const std::string line = reencoded(click());
  std::string burst;
  while (burst.size() < 32'768 + line.size()) burst += click() + "\n";
  // Fed in slices of 4,096 bytes as the reader would deliver them; in one call the burst would
  // exceed the host buffer limit and stop the session.
  for (std::size_t at = 0; at < burst.size(); at += 4096) worker_->handleHostInput(burst.substr(at, 4096));
  EXPECT_GE(worker_->pendingWriteBytes(), 32'768u);
  // A request is accepted while fewer than 32,768 bytes are pending, so the queue ends less than
  // one line above the limit.
  EXPECT_LT(worker_->pendingWriteBytes(), 32'768u + line.size());
  // 2,000 seconds pass in all, more than the idle limit of 1,200, but only 1,000 after the dropped
  // click. The session goes on because that click reset the clock.
  advance(1'000);
  worker_->handleHostInput(click() + "\n");  // dropped, yet refreshes the idle clock
  advance(1'000);
  worker_->tick();
  EXPECT_FALSE(worker_->stopping());
}

TEST_F(DesktopWorkerTest, SessionLimitsAndParentEndTheSession) {
  struct Case {
    const char* name;
    std::function<void(DesktopWorkerTest&)> act;
    bool stops;
  };
  const std::vector<Case> cases = {
      {"frames alone do not keep it alive",
       [](DesktopWorkerTest& t) {
         // Three steps of 400.01 seconds make 1,200.03, just over the idle limit, and a frame
         // request does not count as input.
         for (int i = 0; i < 3; ++i) {
           t.advance(400.01);
           t.worker_->handleHostInput(frame() + "\n");
         }
       },
       true},
      {"exactly the idle limit", [](DesktopWorkerTest& t) { t.advance(1'200); }, false},
      {"session limit despite input",
       [](DesktopWorkerTest& t) {
         // Eight steps of 900.01 seconds make 7,200.08, past the session limit, while each click
         // keeps the idle time near zero.
         for (int i = 0; i < 8; ++i) {
           t.advance(900.01);
           t.worker_->handleHostInput(click() + "\n");
         }
       },
       true},
      {"parent changed", [](DesktopWorkerTest& t) { t.parent_ = 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session fresh;
    fresh.startReady();
    c.act(fresh);
    // The limits are looked at in tick alone, so one tick after the case decides the outcome.
    fresh.worker_->tick();
    EXPECT_EQ(fresh.worker_->stopping(), c.stops);
    EXPECT_TRUE(fresh.lines_.empty());
  }
}

TEST_F(DesktopWorkerTest, EndOfInputStopsAndTheGraceFinishes) {
  backend_->script.completeStopAutomatically = false;
  startReady();
  // An empty delivery stands for the end of standard input.
  worker_->handleHostInput("");
  EXPECT_TRUE(worker_->stopping());
  // Exactly the four seconds of grace: the worker still waits for the machine.
  advance(4);
  worker_->tick();
  EXPECT_FALSE(worker_->finished());
  advance(0.01);
  worker_->tick();
  // The stop was never completed; the expired grace alone finishes the worker.
  EXPECT_TRUE(worker_->finished());
}

TEST_F(DesktopWorkerTest, ConsoleWritesContinueWhereTheyEnded) {
  startReady();
  // Fill the guest's side so the console refuses: EAGAIN, nothing lost.
  std::string burst;
  while (burst.size() < 20'000) burst += click() + "\n";
  // The burst of a little over 20,000 bytes fits in one delivery, below the host buffer limit of
  // 32,768.
  worker_->handleHostInput(burst);
  // Each line is encoded on its own, as the worker does, since the encoded form may differ in
  // length from the text that was sent.
  const std::string expected = [&] {
    std::string all;
    std::size_t start = 0;
    for (std::size_t end; (end = burst.find('\n', start)) != std::string::npos; start = end + 1) {
      all += reencoded(burst.substr(start, end - start));
    }
    return all;
  }();
  EXPECT_EQ(worker_->pendingWriteBytes(), expected.size());
  worker_->tick();
  // One tick takes one piece of 4,096 bytes and leaves the rest queued.
  EXPECT_EQ(worker_->pendingWriteBytes(), expected.size() - 4096);
  // Comparing the whole text shows that the pieces join without a gap, a repetition or a change of
  // order.
  EXPECT_EQ(drained(), expected);
  EXPECT_FALSE(worker_->stopping());
}

// Standard input through the worker's own reader, in deliveries of at most 4,096 bytes.
TEST_F(DesktopWorkerTest, RealReaderKeepsABurstOfLinesAndStopsOnAnEndlessLine) {
  for (const bool endless : {false, true}) {
    SCOPED_TRACE(endless);
    Session fresh;
    auto pipe = platform::process::makePipe();
    ASSERT_TRUE(pipe);
    // Here the worker reads from a pipe through its own background reader, so its input arrives by
    // way of the main queue.
    fresh.makeWorker(pipe->readEnd.get());
    ASSERT_NO_THROW(fresh.worker_->start(false));
    fresh.settle();
    fresh.worker_->handleGuestOutput("KIVO_DESKTOP_READY\n");
    std::string bytes;
    std::size_t frames = 0;
    if (endless) {
      // One byte above the host buffer limit and without a line end, so nothing can be taken out
      // before the limit is passed.
      bytes.assign(32'769, 'a');
    } else {
      // The lines total exactly 40,000 bytes, more than the host buffer may hold at once, to show
      // that the limit applies to what is held and not to everything that arrives.
      while (bytes.size() + frame().size() + 1 < 40'000) {
        bytes += frame() + "\n";
        ++frames;
      }
      // Fills up with a line of blanks, which does not decode as a request and is skipped.
      bytes += std::string(40'000 - bytes.size() - 1, ' ') + "\n";
    }
    // Written in one call before the run loop turns. It fits because a Linux pipe holds 65,536
    // bytes by default.
    ASSERT_EQ(::write(pipe->writeEnd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (endless) {
      EXPECT_TRUE(fresh.runUntil([&] { return fresh.worker_->stopping(); }));
    } else {
      // Every delivery is taken; what the pending limit lets through reaches the guest.
      const std::size_t relayed = std::min<std::size_t>(frames * reencoded(frame()).size(), 32'768);
      // drained() ticks while waiting, so the queue empties between deliveries and more than
      // `relayed` may arrive; hence the lower bound.
      EXPECT_TRUE(fresh.runUntil([&] { return fresh.drained().size() >= relayed; }));
      fresh.settle();
      EXPECT_FALSE(fresh.worker_->stopping());
    }
  }
}

}  // namespace
}  // namespace brannic
