// The turn contract of the local model family "Kivo Ultra": the request that hands it one user
// turn and the result that carries its structured answer. Plain values; the schema and family
// texts are carried as given and never judged. Texts compare byte for byte.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/surfaces/task_assessment.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

namespace KivoUltraModelContract {
inline constexpr const char* schema = "korvane.kivo_ultra.turn.v1";
inline constexpr const char* modelFamilyID = "kivo-ultra";
inline constexpr const char* displayName = "Kivo Ultra";
}  // namespace KivoUltraModelContract

SUPPORT_JSON_STRING_ENUM(KivoUltraPrivacyMode, (localOnly, "local_only"), (providerNeutral, "provider_neutral"),
                         (cloudOptIn, "cloud_opt_in"));
SUPPORT_JSON_STRING_ENUM(KivoUltraLatencyClass, (interactive, "interactive"), (fast, "fast"), (balanced, "balanced"),
                         (patient, "patient"));
SUPPORT_JSON_STRING_ENUM(KivoUltraSafetyMode, (normal, "normal"), (approvalRequired, "approval_required"),
                         (restrictedAppStore, "restricted_app_store"), (readOnly, "read_only"));
SUPPORT_JSON_STRING_ENUM(KivoUltraTurnDisposition, (answer, "answer"), (clarify, "clarify"), (plan, "plan"),
                         (toolCall, "tool_call"), (approvalRequired, "approval_required"),
                         (verificationPending, "verification_pending"), (wait, "wait"), (handoff, "handoff"));

struct KivoUltraTurnRequest {
  std::string schema;
  std::string modelFamilyID;
  std::string rawUserText;
  std::string sourceSurface;
  std::string taskProfile;
  KivoUltraPrivacyMode privacyMode = KivoUltraPrivacyMode::localOnly;
  KivoUltraLatencyClass latencyClass = KivoUltraLatencyClass::interactive;
  KivoUltraSafetyMode safetyMode = KivoUltraSafetyMode::normal;
  bool toolRequired = false;
  std::vector<std::string> allowedToolIDs;
  std::optional<std::string> selectedToolID = std::nullopt;
  std::string currentModelSummary;
  std::int64_t maxToolCalls = 0;  // a decoded negative count stays as read
  bool receiptRequired = false;
  std::optional<KivoTaskAssessment> taskAssessment = std::nullopt;

  // The constructor: the fields as given, except that a negative tool-call count becomes 0.
  static KivoUltraTurnRequest make(KivoUltraTurnRequest fields);

  friend bool operator==(const KivoUltraTurnRequest&, const KivoUltraTurnRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoUltraTurnRequest, (),
                      (schema, modelFamilyID, rawUserText, sourceSurface, taskProfile, privacyMode, latencyClass,
                       safetyMode, toolRequired, allowedToolIDs, selectedToolID, currentModelSummary, maxToolCalls,
                       receiptRequired, taskAssessment))
SUPPORT_JSON_DECLARE(KivoUltraTurnRequest);

struct KivoUltraTurnResult {
  std::string schema;
  std::string modelFamilyID;
  KivoUltraTurnDisposition disposition = KivoUltraTurnDisposition::answer;
  std::string route;
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> selectedToolID = std::nullopt;
  bool approvalRequired = false;
  std::string verificationStrategy;
  bool receiptRequired = false;
  std::optional<std::string> reason = std::nullopt;

  friend bool operator==(const KivoUltraTurnResult&, const KivoUltraTurnResult&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoUltraTurnResult, (),
                      (schema, modelFamilyID, disposition, route, text, selectedToolID, approvalRequired,
                       verificationStrategy, receiptRequired, reason))
SUPPORT_JSON_DECLARE(KivoUltraTurnResult);

}  // namespace kivo
