// The records the host application uses to ask for a remote-host preflight and to report its
// progress. Nothing in this library makes or reads them; they are shared so every party codes
// them alike. Every non-optional field is required on input; unknown keys are ignored.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "KivoProtocol/surfaces/ssh_host_profile.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct KivoSSHPreflightRequest {
  SSHHostProfile profile;
  bool runTerminfoPreflight = false;
  bool runModelProbe = false;

  friend bool operator==(const KivoSSHPreflightRequest&, const KivoSSHPreflightRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoSSHPreflightRequest, (), (profile, runTerminfoPreflight, runModelProbe))
SUPPORT_JSON_DECLARE(KivoSSHPreflightRequest);

// Snake-case values, unlike the profile's own SSHHostProfile::PreflightResult.
SUPPORT_JSON_STRING_ENUM(KivoSSHPreflightStatus, (queued, "queued"), (running, "running"), (ready, "ready"),
                         (needsTerminfo, "needs_terminfo"), (authMissing, "auth_missing"), (failed, "failed"));

struct KivoSSHPreflightUpdate {
  support::Uuid profileID;
  std::string displayName;
  KivoSSHPreflightStatus status = KivoSSHPreflightStatus::queued;
  std::string message;
  std::optional<bool> hasTerminfo;
  std::optional<bool> modelEndpointReachable;
  std::optional<std::string> modelProbeURL;
  std::optional<std::string> modelOutputSummary;
  std::optional<std::string> error;
  bool isFinal = false;
  support::Date updatedAt;

  friend bool operator==(const KivoSSHPreflightUpdate&, const KivoSSHPreflightUpdate&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoSSHPreflightUpdate, (),
                      (profileID, displayName, status, message, hasTerminfo, modelEndpointReachable, modelProbeURL,
                       modelOutputSummary, error, isFinal, updatedAt))
SUPPORT_JSON_DECLARE(KivoSSHPreflightUpdate);

}  // namespace kivo
