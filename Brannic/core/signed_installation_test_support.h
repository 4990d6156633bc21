// For tests only: a signed installation made on the fly, laid out as the host application
// ships the runner host:
//   <dir>/trust-anchors.json                                   the test's anchors
//   <dir>/Korvane.app/Contents/MacOS/korvane                   the host application's executable
//   <dir>/Korvane.app/Contents/Helpers/Brannic.app/Contents/MacOS/brannic
// Brannic.app is signed before Korvane.app (the outer seal pins the inner signature). Options
// leave parts unsigned or sign them under another team or identifier.
//
//   SigningFixture anchors;
//   SignedInstallation install(anchors, scratch.path() + "/install", {.hostExecutable = "/usr/bin/sleep"});
//   install.runnerHostExecutable();
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/testing/signing_fixture.h"

namespace brannic::test {

struct InstallationOptions {
  std::string hostExecutable;  // copied as Korvane.app's executable
  std::string runnerHostExecutable = "/usr/bin/true";
  bool linkRunnerHost = false;  // hard-link instead of copying (large binaries)
  bool signRunnerHost = true;
  bool signHost = true;
  bool entitleRunnerHost = true;
  std::string team = "TEAM123456";
  std::optional<std::string> runnerHostTeam;  // defaults to `team`
  std::string hostSigningIdentifier = "com.velmora.korvane";
  std::string hostDesignatedRequirement;              // empty: the signer's default
  std::string helpersDirectory = "Contents/Helpers";  // where Brannic.app lies inside Korvane.app
};

class SignedInstallation {
 public:
  // Signed by identities under `fixture`'s anchors, which the installation trusts.
  SignedInstallation(const platform::codesign::testing::SigningFixture& fixture, std::string directory,
                     InstallationOptions options)
      : directory_(std::move(directory)), options_(std::move(options)), fixture_(&fixture) {
    namespace stdfs = std::filesystem;
    using platform::codesign::testing::SigningFixture;
    stdfs::create_directories(directory_);
    host_ = SigningFixture::makeBundle(directory_, "Korvane.app", "com.velmora.korvane", options_.hostExecutable,
                                       "korvane");
    const std::string helpers = host_ + "/" + options_.helpersDirectory;
    stdfs::create_directories(helpers);
    if (options_.linkRunnerHost) {
      runnerHost_ = SigningFixture::makeBundle(helpers, "Brannic.app", "com.velmora.korvane.runnerhost",
                                               "/usr/bin/true", "brannic");
      const std::string executable = runnerHost_ + "/Contents/MacOS/brannic";
      stdfs::remove(executable);
      std::error_code linked;
      stdfs::create_hard_link(options_.runnerHostExecutable, executable, linked);
      if (linked) stdfs::copy_file(options_.runnerHostExecutable, executable);
    } else {
      runnerHost_ = SigningFixture::makeBundle(helpers, "Brannic.app", "com.velmora.korvane.runnerhost",
                                               options_.runnerHostExecutable, "brannic");
    }
    const auto groups = SigningFixture::appGroups({"group.com.velmora.korvane"});
    if (options_.signRunnerHost) {
      platform::codesign::SigningRequest request;
      if (options_.entitleRunnerHost) request.entitlements = groups;
      sign(runnerHost_, options_.runnerHostTeam.value_or(options_.team), request);
    }
    if (options_.signHost) {
      platform::codesign::SigningRequest request;
      request.identifier = options_.hostSigningIdentifier;
      request.designatedRequirement = options_.hostDesignatedRequirement;
      request.entitlements = groups;
      sign(host_, options_.team, request);
    }
    const std::string anchors = directory_ + "/trust-anchors.json";
    SigningFixture::writeFile(anchors, fixture_->trust.encode());
    ::chmod(anchors.c_str(), 0644);
  }

  const std::string& directory() const { return directory_; }
  const std::string& hostBundle() const { return host_; }
  const std::string& runnerHostBundle() const { return runnerHost_; }
  std::string hostExecutable() const { return host_ + "/Contents/MacOS/korvane"; }
  std::string runnerHostExecutable() const { return runnerHost_ + "/Contents/MacOS/brannic"; }
  const platform::codesign::TrustSettings& trust() const { return fixture_->trust; }

 private:
  void sign(const std::string& path, const std::string& team, const platform::codesign::SigningRequest& request) {
    const platform::codesign::Status status =
        platform::codesign::signCode(path, fixture_->developerIdentity(team), request);
    if (!status) throw std::runtime_error("signing failed: " + status.failure().describe());
  }

  std::string directory_;
  InstallationOptions options_;
  const platform::codesign::testing::SigningFixture* fixture_;
  std::string host_;
  std::string runnerHost_;
};

}  // namespace brannic::test
