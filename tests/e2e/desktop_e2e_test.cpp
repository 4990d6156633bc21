// Desktop mode driven by `korvane` as the host application drives it (GuestVM*: the real desktop
// guest boots): the built desktop image installed by `guest install --desktop`, one session by
// `runner launch --desktop` whose frames decode and change after a click and typed text, the
// emulator's shape with and without the internet, no emulator left behind, and a manifest edited
// after the install refused by its pin.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "Platform/process/process_files.h"
#include "Platform/vm/qemu_machine.h"
#include "Support/hex/sha256_hex.h"
#include "tests/e2e/korvane_session.h"

#ifndef KIVO_DESKTOP_GUEST_DIR
#error "KIVO_DESKTOP_GUEST_DIR names the desktop guest image the build pins (tests/e2e/CMakeLists.txt)"
#endif

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;
using support::json::Value;
using namespace std::chrono_literals;

// Installs the built desktop guest through korvane, runs desktop sessions from a file of request
// lines, and checks the JSON answer, the JPEG frames and the emulator's command line. SetUp first
// makes sure that the image, its matching pin and QEMU are there, then installs the guest into the
// session. launch() blocks on korvane while a second thread watches the process list, and TearDown
// looks for processes left behind. The last two tests use no installed guest: they check what
// korvane says when the guest or its pin is absent.
const std::string kSession = "11111111-2222-3333-4444-555555555555";

// A file that cannot be opened gives an empty string, so missing and empty look the same. The
// checks for the manifest and the pin below rely on this.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The command lines (NUL-separated words) of processes that mention `marker`.
std::vector<std::string> processesMentioning(const std::string& marker) {
  std::vector<std::string> found;
  for (const pid_t pid : platform::process::listProcesses()) {
    // The test program leaves itself out, so that a marker in its own arguments cannot count as a
    // process of the session.
    if (pid == ::getpid()) continue;
    const std::string commandLine = platform::process::readProcessFile(pid, "cmdline");
    // std::string::find works by length and does not stop at the NULs between the words, so the
    // marker is found in any argument.
    if (commandLine.find(marker) != std::string::npos) found.push_back(commandLine);
  }
  return found;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// manager must stay the first member. libjpeg hands the error handler only a pointer to its
// jpeg_error_mgr, and the handler casts that address back to JpegErrors to reach the jump buffer.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf failed;
};

// The whole JPEG decoded; nothing when libjpeg reports any error.
std::optional<Decoded> decodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct decompress{};
  JpegErrors errors{};
  // The error manager is attached before jpeg_create_decompress, because that call can already
  // report an error.
  decompress.err = jpeg_std_error(&errors.manager);
  // libjpeg's default error_exit ends the process, and a replacement must not return to the
  // library. Jumping out turns a bad frame into an ordinary test failure.
  errors.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->failed, 1);
  };
  Decoded decoded;
  // setjmp returns 0 the first time and 1 after a jump from the handler. decoded is built before
  // this point, so the jump passes over no object whose destructor would have to run.
  if (setjmp(errors.failed) != 0) {
    jpeg_destroy_decompress(&decompress);
    return std::nullopt;
  }
  jpeg_create_decompress(&decompress);
  jpeg_mem_src(&decompress, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // A result other than JPEG_HEADER_OK does not go through error_exit, so it is sent down the same
  // failure path by hand.
  if (jpeg_read_header(&decompress, TRUE) != JPEG_HEADER_OK) std::longjmp(errors.failed, 1);
  jpeg_start_decompress(&decompress);
  decoded.width = static_cast<int>(decompress.output_width);
  decoded.height = static_cast<int>(decompress.output_height);
  // The output size and component count are settled by jpeg_start_decompress, so this cannot move
  // above it. A frame 1024 wide with 3 components has a stride of 3072 bytes, and 768 rows take
  // 2359296 bytes.
  const std::size_t stride = decompress.output_width * static_cast<std::size_t>(decompress.output_components);
  decoded.pixels.resize(stride * decompress.output_height);
  // jpeg_read_scanlines advances output_scanline itself. The row pointer is worked out from that
  // counter each time, so the loop needs no index of its own.
  while (decompress.output_scanline < decompress.output_height) {
    JSAMPROW row = decoded.pixels.data() + stride * decompress.output_scanline;
    jpeg_read_scanlines(&decompress, &row, 1);
  }
  jpeg_finish_decompress(&decompress);
  jpeg_destroy_decompress(&decompress);
  return decoded;
}

class GuestVMDesktopE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CI builds the image before the tree (scripts/test): there a missing piece is a failure.
    const char* ci = std::getenv("CI");
    // Only the exact value "true" makes a missing piece a failure; with CI unset or set to "1" the
    // tests are skipped instead.
    const bool mustRun = ci != nullptr && std::string_view(ci) == "true";
    const std::string manifest = readFile(image() + "/manifest.json");
    std::string missing;
    // The checks form a chain, so the first missing piece is the one named. The manifest comes
    // first because the pin check hashes it: the pin file beside the bundle must hold that SHA-256
    // in hex and one newline, nothing else.
    if (manifest.empty()) {
      missing = "the desktop guest image is not built (scripts/build-desktop-guest)";
    } else if (readFile(stdfs::path(KorvaneSession::bundle()).parent_path().string() + "/" +
                        std::string(kivo::runner_host::kDesktopManifestPinFileName)) !=
               support::hex::sha256Hex(std::string_view(manifest)) + "\n") {
      missing = "the build does not pin the built desktop guest image (build again after building it)";
    } else if (!platform::vm::QemuBackend().isSupported()) {
      missing = "qemu-system-x86_64 is not installed";
    }
    // FAIL and GTEST_SKIP both return from SetUp, so the install below runs only when nothing is
    // missing, and the test body is left out.
    if (!missing.empty() && mustRun) FAIL() << missing;
    if (!missing.empty()) GTEST_SKIP() << missing;
    const KorvaneRun installed = session_.run({"--json", "guest", "install", "--desktop", "--image", image()});
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
    const Value answer = installed.json();
    ASSERT_NE(answer.find("pinned"), nullptr) << installed.standardOutput;
    EXPECT_TRUE(*answer.find("pinned")->asBool());
  }
  // This runs before session_ is destroyed, so clean-up in the session's destructor cannot hide a
  // process that was left over. Processes are recognised by the session's root directory in their
  // command line.
  void TearDown() override {
    EXPECT_TRUE(processesMentioning(session_.root()).empty()) << "a process of the session outlived it";
  }

  static std::string image() { return KIVO_DESKTOP_GUEST_DIR; }

  // Runs a session with `requests` (one request a line) and, while it runs, records the
  // emulator's command line.
  KorvaneRun launch(const std::vector<std::string>& requests, bool internet, std::string* emulator = nullptr) {
    std::string file;
    // A newline follows the last request too, so each request is a complete line.
    for (const std::string& request : requests) file += request + "\n";
    std::ofstream(session_.root() + "/requests.txt") << file;
    std::vector<std::string> arguments{"--json",     "runner",
                                       "launch",     "--desktop",
                                       "--requests", session_.root() + "/requests.txt",
                                       "--frames",   session_.root() + "/frames"};
    if (internet) arguments.emplace_back("--internet");
    // Atomic because this thread sets it while the watcher reads it.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      // The assets directory lies under this session's home, so an emulator of another session is
      // not mistaken for this one.
      const std::string assets = kivo::runner_host::RunnerHostDesktopGuestManifest::assetsDirectory(session_.home());
      while (!done) {
        for (const std::string& line : processesMentioning(assets)) {
          // Other processes may name the assets directory as well, hence the second condition. The
          // latest sighting wins, and the string stays as the caller passed it when no emulator is
          // seen. Only the watcher writes it, and callers read it after the join.
          if (emulator && line.find("qemu") != std::string::npos) *emulator = line;
        }
        std::this_thread::sleep_for(100ms);
      }
    });
    KorvaneRun run = session_.run(arguments);
    // The watcher uses locals of this function by reference and must end before they do.
    // Destroying a std::thread that is still joinable would also terminate the program.
    done = true;
    watcher.join();
    return run;
  }

  // rest follows the closing quote of the session identifier directly, so it must begin with a
  // comma: request("click", R"(,"x":0.5)") gives an object with action, sessionID and x. Nothing
  // is escaped, so the caller passes valid JSON text.
  static std::string request(const std::string& action, const std::string& rest = "") {
    return R"({"action":")" + action + R"(","sessionID":")" + kSession + "\"" + rest + "}";
  }

  KorvaneSession session_;
};

TEST_F(GuestVMDesktopE2ETest, FramesDecodeAndChangeAfterAClickAndTypedText) {
  std::string emulator;
  // The click and the text both name frameID 1, so a frame is requested ahead of them. The second
  // frame request comes after both and shows their effect.
  const KorvaneRun run =
      launch({request("frame"), request("click", R"(,"frameID":1,"x":0.5,"y":0.5)"),
              request("type", R"(,"frameID":1,"text":"hello desktop")"), request("frame"), request("stop")},
             /*internet=*/false, &emulator);
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  const Value answer = run.json();
  ASSERT_NE(answer.find("exitStatus"), nullptr) << run.standardOutput;
  // This is the status inside the answer, apart from korvane's own exit status above. The two can
  // differ: the edited manifest below gives 0 here and 2 there.
  EXPECT_EQ(*answer.find("exitStatus")->asInt64(), 0);
  const Value::Array& lines = *answer.find("lines")->asArray();
  // Five requests leave three lines: the ready line and one for each frame. The click, the text
  // and the stop add none.
  ASSERT_EQ(lines.size(), 3u) << run.standardOutput;
  EXPECT_EQ(support::json::serialize(lines[0]), R"({"ready":true})");
  std::vector<Decoded> frames;
  for (std::size_t i = 1; i < 3; ++i) {
    const Value* image = lines[i].find("image");
    ASSERT_NE(image, nullptr) << run.standardOutput;
    const std::string bytes = readFile(*image->find("file")->asString());
    // The hash is taken over the file as read back, so it covers what was saved under --frames and
    // not just what the answer says.
    EXPECT_EQ(*image->find("sha256")->asString(), support::hex::sha256Hex(std::string_view(bytes)));
    std::optional<Decoded> decoded = decodeJpeg(bytes);
    ASSERT_TRUE(decoded.has_value()) << "frame " << i << " does not decode";
    EXPECT_EQ(decoded->width, 1024);
    EXPECT_EQ(decoded->height, 768);
    frames.push_back(std::move(*decoded));
  }
  // Decoded pixels are compared, so a difference in JPEG encoding alone would not count as a
  // change. One differing byte is enough: this proves that the screen changed, not that the text
  // can be read on it.
  EXPECT_NE(frames[0].pixels, frames[1].pixels) << "the click and the text left the screen as it was";
  // No network device and the quiet command line without the internet.
  EXPECT_EQ(emulator.find("-netdev"), std::string::npos);
  // The NUL ends the argument, so "quiet" must be the last word of the kernel command line. An
  // emulator that was never seen leaves an empty string, which passes the check above but fails
  // here.
  EXPECT_NE(emulator.find(std::string("console=hvc0 rdinit=/init panic=1 quiet") + '\0'), std::string::npos)
      << emulator;
}

TEST_F(GuestVMDesktopE2ETest, WithTheInternetTheGuestHasOneUserModeNetworkDevice) {
  std::string emulator;
  const KorvaneRun run = launch({request("stop")}, /*internet=*/true, &emulator);
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  std::size_t devices = 0;
  // Each search resumes one character after the last match, so every "-netdev" is counted once.
  for (std::size_t at = emulator.find("-netdev"); at != std::string::npos; at = emulator.find("-netdev", at + 1)) {
    ++devices;
  }
  EXPECT_EQ(devices, 1u) << emulator;
  // The NUL is the boundary between two arguments: "-netdev" has to be a whole word, and the word
  // after it has to begin with "user,".
  EXPECT_NE(emulator.find(std::string("-netdev") + '\0' + "user,"), std::string::npos) << emulator;
  EXPECT_NE(emulator.find(std::string(" quiet kivo_internet=1") + '\0'), std::string::npos) << emulator;
}

TEST_F(GuestVMDesktopE2ETest, AManifestEditedAfterTheInstallIsRefusedByItsPin) {
  const std::string manifest =
      kivo::runner_host::RunnerHostDesktopGuestManifest::assetsDirectory(session_.home()) + "/manifest.json";
  std::string edited = readFile(manifest);
  // Position 1 is just after the opening brace, so the manifest remains valid JSON with one more
  // key. What fails is then the checksum and not the parsing.
  edited.insert(1, R"("note":"edited",)");
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << edited;
  const KorvaneRun run = launch({request("frame")}, /*internet=*/false);
  EXPECT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
  const Value answer = run.json();
  EXPECT_EQ(*answer.find("exitStatus")->asInt64(), 0);
  // The error is the only line, with no ready line before it: the session was refused before the
  // guest was up.
  EXPECT_EQ(support::json::serialize(*answer.find("lines")),
            R"([{"error":"Graphical runtime checksum did not match. Restore the runtime before starting."}])");
}

// A pinned installation whose user has not installed the desktop guest: the runner host's refusal
// as it says it, and after it the command that installs the guest.
TEST(KorvaneDesktopGuest, AMissingDesktopGuestIsNamedWithTheCommandThatInstallsIt) {
  const std::string pin = readFile(stdfs::path(KorvaneSession::bundle()).parent_path().string() + "/" +
                                   std::string(kivo::runner_host::kDesktopManifestPinFileName));
  // Only the pin matters to this test. It boots nothing, so it asks for neither the image nor
  // QEMU.
  if (pin.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "the build pins no desktop guest image";
    GTEST_SKIP() << "the build pins no desktop guest image (scripts/build-desktop-guest before the build)";
  }
  const KorvaneSession session;
  const KorvaneRun run = session.run({"runner", "launch", "--desktop"});
  EXPECT_EQ(run.exitStatus, 2) << run.standardOutput << run.standardError;
  // The piece begins with a newline, so "lines: " must start a line of the report, and the hint
  // must follow it directly.
  EXPECT_NE(run.standardOutput.find(
                "\nlines: [{\"error\":\"Kivo's computer needs its graphical runtime. Run the explicit desktop guest "
                "setup on this Mac.\"}]\nhint: install the desktop guest with `korvane guest install --desktop --image "
                "build/desktop-guest` in the source tree (scripts/build-desktop-guest builds the guest there)\n"),
            std::string::npos)
      << run.standardOutput;
}

// An installation built before its desktop image has no pin; a launch names that, not the runtime.
TEST(KorvaneDesktopPin, WithoutAPinADesktopLaunchSaysSoInsteadOfBlamingTheRuntime) {
  // This test needs a machine on which no pin can be found, and a system-wide one would spoil
  // that.
  if (stdfs::exists(kivo::runner_host::kSystemDesktopManifestPinPath))
    GTEST_SKIP() << "a system-wide desktop pin is installed";
  const KorvaneSession session;
  const stdfs::path copy = session.root() + "/unpinned";
  stdfs::create_directories(copy);
  const stdfs::path built(KorvaneSession::bundle());
  // copy_symlinks keeps links inside the bundle as links; without it the copy would hold their
  // targets instead.
  stdfs::copy(built, copy / "Korvane.app", stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  // The trust anchors go along with the copy, but desktop-manifest.sha256 is deliberately not
  // copied: its absence is what the test is about.
  stdfs::copy_file(built.parent_path() / "trust-anchors.json", copy / "trust-anchors.json");
  // The copy's own executable is started, because the pin is looked for beside the bundle that is
  // running.
  const KorvaneRun run =
      session.runProgram((copy / "Korvane.app/Contents/MacOS/korvane").string(), {"runner", "launch", "--desktop"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardOutput, "");
  // The message shows the path with links resolved. canonical is applied to the directory alone,
  // since it fails on a path that does not exist and the pin file does not.
  EXPECT_EQ(run.standardError, "korvane: no desktop guest pin is installed: " +
                                   (stdfs::canonical(copy) / "desktop-manifest.sha256").string() +
                                   " does not exist; build the desktop guest image (scripts/build-guest, then "
                                   "scripts/build-desktop-guest) before building the bundle, and build and install "
                                   "again\n");
}

}  // namespace
}  // namespace korvane::testing
