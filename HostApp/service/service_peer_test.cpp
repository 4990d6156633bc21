/*
 * Checks the assessment and its wording on made-up peers, then the lookups on the live process.
 * The first two tests pass ServicePeer values by hand, so no service has to run; the last two let
 * the test process act as its own listener and its own log owner, which makes the expected pid,
 * user and paths known.
 */
#include "HostApp/service/service_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/fs/test_scratch_dir.h"

namespace korvane {
namespace {

namespace stdfs = std::filesystem;

// A bundle's service program at `bundle`, as an empty file.
std::string serviceProgram(const std::string& bundle) {
  // The path ends in the layout assessPeer looks for. The file must really exist, because
  // comparing it with the installed program fails for a missing one.
  const std::string program = bundle + "/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel";
  stdfs::create_directories(stdfs::path(program).parent_path());
  std::ofstream(program) << "";
  return program;
}

TEST(ServicePeer, TellsThisInstallationsServiceFromAnotherBuildsAndFromOtherPrograms) {
  const platform::fs::testing::ScratchDir scratch;
  const std::string ours = serviceProgram(scratch / "installed/Korvane.app");
  const std::string theirs = serviceProgram(scratch / "build/dev/bundles/Korvane.app");
  const uid_t me = ::getuid();
  // The pids are arbitrary, as assessPeer does not read them. In the "replaced" row the file at
  // the path of ours still exists, so the deleted mark alone makes it anotherBuild. The "gone" row
  // shows that the mark is stripped before the layout is matched.
  const struct {
    const char* name;
    ServicePeer peer;
    PeerKind kind;
  } rows[] = {
      {"ours", {42, me, ours}, PeerKind::thisInstallation},
      {"another bundle's service", {42, me, theirs}, PeerKind::anotherBuild},
      {"ours, but the file was replaced since it started", {42, me, ours + " (deleted)"}, PeerKind::anotherBuild},
      {"a removed installation's service", {42, me, scratch / "gone/Ostrel.xpc/Contents/MacOS/ostrel (deleted)"},
       PeerKind::anotherBuild},
      {"systemd holding the socket", {7, me, "/usr/lib/systemd/systemd"}, PeerKind::socketManager},
      {"another user's service", {42, me + 1, ours}, PeerKind::anotherUser},
      {"some other program", {42, me, "/usr/bin/python3.11"}, PeerKind::notAService},
      {"a program that has ended", {42, me, ""}, PeerKind::notAService},
  };
  for (const auto& row : rows) {
    const PeerAssessment assessment = assessPeer(row.peer, me, ours);
    EXPECT_EQ(assessment.kind, row.kind) << row.name;
    EXPECT_EQ(assessment.stoppable(), row.kind == PeerKind::thisInstallation || row.kind == PeerKind::anotherBuild)
        << row.name;
  }
}

TEST(ServicePeer, AnotherBuildsServiceIsNamedWithItsPidExecutableAndTheCure) {
  const ServicePeer peer{4242, ::getuid(), "/src/build/dev/bundles/Korvane.app/Contents/XPCServices/Ostrel.xpc/"
                                           "Contents/MacOS/ostrel"};
  EXPECT_EQ(peerDescription({PeerKind::anotherBuild}, peer, "/run/user/1000/korvane/com.velmora.korvane.ostrel.sock"),
            "a runner service from another build answers on /run/user/1000/korvane/com.velmora.korvane.ostrel.sock "
            "(pid 4242, /src/build/dev/bundles/Korvane.app/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel); "
            "`korvane service stop` ends it");
  // With no executable known, the parentheses hold the pid alone, without a trailing comma.
  EXPECT_EQ(peerDescription({PeerKind::notAService}, ServicePeer{9, ::getuid(), ""}, "/s.sock"),
            "a program that is not a runner service answers on /s.sock (pid 9)");
}

TEST(ServicePeer, ThePeerIsTheProcessListeningOnTheSocketAndNothingWhenNoneListens) {
  const platform::fs::testing::ScratchDir scratch;
  auto endpoint = platform::xpc::ServiceEndpoint::forService("com.velmora.korvane.sample", scratch / "run");
  ASSERT_TRUE(endpoint.ok());
  // The endpoint only names a socket so far; nothing listens until bindListening, so connecting
  // fails and no peer is returned.
  EXPECT_FALSE(answeringPeer(*endpoint).has_value());

  auto listening = endpoint->bindListening();
  ASSERT_TRUE(listening.ok());
  // Connecting to its own listening socket makes the test process its own peer. No accept is
  // needed, since the credentials are there as soon as the connection is made.
  const std::optional<ServicePeer> peer = answeringPeer(*endpoint);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->executable, stdfs::read_symlink("/proc/self/exe").string());
  // The test binary lies outside the bundle layout, so it is classed by its file name and the
  // installed program's path is never compared.
  EXPECT_EQ(assessPeer(*peer, ::getuid(), serviceProgram(scratch / "Korvane.app")).kind, PeerKind::notAService);
}

TEST(ServicePeer, AProcessLogIsTheFileItsStandardErrorWritesTo) {
  // The expected value is worked out at run time, because standard error may be a file, a
  // terminal, a socket or /dev/null depending on how the tests are started.
  EXPECT_EQ(processLog(::getpid()), [] {
    const std::string target = stdfs::read_symlink("/proc/self/fd/2").string();
    if (target == "/dev/null") return std::optional<std::string>();
    if (target.starts_with("socket:")) return std::optional<std::string>("the journal (journalctl --user -t ostrel)");
    return std::optional<std::string>(target);
  }());
  // There is no /proc/0, so the link cannot be read and the result is empty.
  EXPECT_FALSE(processLog(0).has_value());
}

}  // namespace
}  // namespace korvane
