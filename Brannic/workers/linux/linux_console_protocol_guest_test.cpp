// The guest's side of the console protocol, spoken to the real guest supervisor under QEMU with
// hand-made request lines: what it accepts, what it refuses, and the exact bytes it reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Brannic/workers/linux/linux_console_protocol.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/process/pipe.h"
#include "Platform/vm/qemu_machine.h"
#include "Platform/vm/test_guest_image.h"
#include "Support/hex/sha256_hex.h"

namespace brannic {
namespace {

using platform::dispatch::RunLoop;
using Protocol = LinuxConsoleProtocol;
using Outcome = Protocol::ResultLineScan::Outcome;

// One token serves every test, since each boots its own guest and sends it a single request.
constexpr std::string_view kToken = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// One booted guest, its console on two pipes.
class GuestVMConsoleProtocolTest : public ::testing::Test {
 protected:
  // Returns only after the ready marker has appeared, so a test can send its request at once. A
  // missing emulator or image skips the test.
  void SetUp() override {
    const auto image = platform::vm::testing::builtGuestImage();
    if (!platform::vm::QemuBackend().isSupported() || !image) GTEST_SKIP() << "QEMU or the guest image is missing";
    input_ = platform::process::makePipe().value();
    output_ = platform::process::makePipe().value();
    // Lets console() take what has arrived and return. A blocking read would hold up the run loop
    // while the guest is silent.
    ASSERT_TRUE(platform::process::setNonBlocking(output_.readEnd.get()));
    platform::vm::Configuration c;
    c.bootLoader = {image->kernel, image->ramdisk, "console=hvc0 rdinit=/init panic=1"};
    c.memorySize = 512ull << 20;
    c.consolePorts = {{input_.readEnd.get(), output_.writeEnd.get()}};
    c.entropyDeviceCount = 1;
    machine_ = backend_.make(c, platform::dispatch::mainQueue());
    // The start result is not examined here; a guest that fails to start shows up as a ready
    // marker that does not arrive in the wait below.
    machine_->start([](std::optional<platform::vm::VirtualMachineError>) {});
    ASSERT_TRUE(runUntil([this] { return Protocol::containsReadyMarker(console()); })) << console_;
  }

  // The machine has to be destroyed before the child processes are counted. After a skipped setup
  // it is null, and the reset does nothing.
  void TearDown() override {
    machine_.reset();
    EXPECT_TRUE(platform::vm::testing::childProcesses().empty());
  }

  // Drains the pipe into console_, which holds everything since boot, so a marker split between
  // two reads is still found.
  const std::string& console() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(output_.readEnd.get(), buffer, sizeof buffer)) > 0) console_.append(buffer, n);
    return console_;
  }

  // Alternates the predicate with 20 ms slices of the main run loop, for up to 120 seconds. The
  // final call counts a condition that came true in the last slice.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    return done();
  }

  void send(const std::string& line) {
    ASSERT_EQ(::write(input_.writeEnd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Composed by hand because encodeRequestLine takes a language from an enum, while these tests
  // also need names and hashes the guest must refuse.
  static std::string requestLine(std::string_view language, std::string_view source, std::string_view hash) {
    std::string line = std::string(kToken) + " " + std::string(language) + " " + std::string(hash) + " ";
    line += support::base64Encode(source);
    return line + "\n";
  }

  // A malformed result counts as an answer too, so a bad reply fails the test at once and not
  // after the full wait.
  bool answered() {
    return Protocol::containsRejection(console(), kToken) ||
           Protocol::scanResultLine(console(), kToken).outcome != Outcome::none;
  }

  platform::vm::QemuBackend backend_;
  platform::process::Pipe input_;
  platform::process::Pipe output_;
  std::unique_ptr<platform::vm::VirtualMachine> machine_;
  std::string console_;
};

TEST_F(GuestVMConsoleProtocolTest, ReportsExactBytesAndTheExitStatus) {
  // The output holds a byte that is not valid UTF-8 and a CR LF, to show that neither is altered
  // on the way. The shell then kills itself with signal 9, reported as 128 + 9 = 137.
  const std::string source = "printf 'a\\377b\\r\\n'\nprintf 'e' >&2\nkill -9 $$\n";
  send(requestLine("sh", source, support::hex::sha256Hex(source)));
  ASSERT_TRUE(runUntil([this] { return answered(); })) << console_;
  const auto scan = Protocol::scanResultLine(console(), kToken);
  ASSERT_EQ(scan.outcome, Outcome::accepted) << console_;
  EXPECT_EQ(scan.result.exitCode, 128 + 9);
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(scan.result.stdout.view(),
            "a\xff"
            "b\r\n");
  EXPECT_EQ(scan.result.stderr.view(), "e");
  // Encoding the decoded streams again must reproduce the console byte for byte after the marker.
  EXPECT_EQ(console(), std::string(Protocol::readyMarker) +
                           Protocol::encodeResultLine(kToken, 137, scan.result.stdout, scan.result.stderr))
      << "nothing else on the console";
}

TEST_F(GuestVMConsoleProtocolTest, RefusesASourceWhoseHashDiffers) {
  // The hash is well formed but belongs to another text, so the mismatch alone causes the refusal.
  send(requestLine("sh", "echo hi\n", support::hex::sha256Hex(std::string_view("echo bye\n"))));
  ASSERT_TRUE(runUntil([this] { return answered(); })) << console_;
  EXPECT_TRUE(Protocol::containsRejection(console(), kToken)) << console_;
}

TEST_F(GuestVMConsoleProtocolTest, RefusesALanguageItDoesNotHave) {
  // The hash matches the source here, which leaves the language as the reason to refuse.
  send(requestLine("python3", "print(1)\n", support::hex::sha256Hex(std::string_view("print(1)\n"))));
  ASSERT_TRUE(runUntil([this] { return answered(); })) << console_;
  EXPECT_TRUE(Protocol::containsRejection(console(), kToken)) << console_;
}

}  // namespace
}  // namespace brannic
