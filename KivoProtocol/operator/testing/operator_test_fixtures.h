// For tests only: of each operator record, a sample with every field set and the minimal one,
// each beside its JSON as the plain coder writes it (keys in declaration order, "/" escaped,
// dates as seconds since 2001). The JSON texts are typed out key by key, so a misspelt key in a
// record's field list shows as a mismatch; nested records' texts are spliced in, so the texts of
// the session are those of its parts.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/operator/operator_session.h"
#include "Support/time/date.h"

namespace kivo::testing {

// One edit of a record's JSON (a key removed, or its value replaced) and the failure it causes.
struct Refusal {
  // The key list and the string views own nothing. Written inside the braces of an expectRefusals
  // call, they last until the call ends; a Refusal returned from a helper would be left pointing
  // at a dead key list.
  std::initializer_list<std::string_view> path;
  std::optional<Value> replacement;  // absent: the key is removed
  support::json::DecodingErrorKind kind;
  // Where the failure must be reported. It also labels the expectation, so a failing row names
  // itself.
  std::string_view codingPath;
};

// T is taken from the sample, so the edited JSON is decoded as the same record type it was encoded
// from. Each row makes one edit to the sample's own JSON, which leaves that edit as the only
// difference. An empty list of rows checks nothing and passes.
template <class T>
void expectRefusals(const T& sample, std::initializer_list<Refusal> refusals) {
  // Encoded once and const, so edits cannot pile up from row to row.
  const Value json = toValue(sample);
  for (const Refusal& r : refusals) {
    // EXPECT rather than ASSERT lets the remaining rows run after one fails.
    EXPECT_TRUE(failsToDecode<T>(edited(json, r.path, r.replacement), r.kind, r.codingPath)) << r.codingPath;
  }
}

// ---- Rectangle, permission state, route, target, action ----

inline KivoOperatorRect sampleRect() { return {.x = 10.5, .y = -4, .width = 320, .height = 44.25}; }
// Whole numbers are written without a fraction, -4 and 320, and the others as 10.5 and 44.25.
// These fractions are exact in binary, so no rounding tail can appear in the text.
inline const std::string sampleRectJSON = R"({"x":10.5,"y":-4,"width":320,"height":44.25})";

// Both observations and both sessions hold this one sample, so a change here reaches their texts
// through samplePermissionStateJSON.
inline KivoOperatorPermissionState samplePermissionState() {
  // The empty filesAndFolders is still written, as a key with "", which tells an empty text apart
  // from a missing one.
  return {.accessibility = "granted",
          .screenRecording = "denied",
          .automation = "not_determined",
          .browserAccess = "granted",
          .filesAndFolders = "",
          .cloudRouting = "local_only"};
}
// Adjacent literals are joined with nothing between them, so the comma that ends one line belongs
// to the JSON and must not be lost when the text is rewrapped.
inline const std::string samplePermissionStateJSON =
    R"({"accessibility":"granted","screenRecording":"denied","automation":"not_determined",)"
    R"("browserAccess":"granted","filesAndFolders":"","cloudRouting":"local_only"})";

// Each call builds a new record, so a test may change its copy without touching another test; the
// JSON text beside it is one shared constant.
inline KivoOperatorRoute fullRoute() {
  // Designated initializers must follow the order of declaration. Moving a field in the record
  // therefore stops this from compiling, and the key has to move in the text as well.
  return {.id = "route-1",
          .providerID = "anthropic",
          .providerLabel = "Anthropic",
          .modelID = "model-large",
          .modelLabel = "Large model",
          .routeLabel = "Cloud, large",
          .privacyClass = "cloud",
          .reason = "Screen understanding needs vision.",
          .fallbackProviderID = "local",
          .fallbackModelID = "model-small"};
}
// All ten values differ, if only by a capital as in "anthropic" and "Anthropic", so two fields
// that swapped their keys would show up as a mismatch.
inline const std::string fullRouteJSON =
    R"({"id":"route-1","providerID":"anthropic","providerLabel":"Anthropic","modelID":"model-large",)"
    R"("modelLabel":"Large model","routeLabel":"Cloud, large","privacyClass":"cloud",)"
    R"("reason":"Screen understanding needs vision.","fallbackProviderID":"local","fallbackModelID":"model-small"})";
inline KivoOperatorRoute minimalRoute() {
  // The provider, model and fallback fields are left unset. The text has just the four keys set
  // here, so an unset field is dropped and not written as null.
  return {.id = "route-0", .routeLabel = "On device", .privacyClass = "local", .reason = "Offline"};
}
inline const std::string minimalRouteJSON =
    R"({"id":"route-0","routeLabel":"On device","privacyClass":"local","reason":"Offline"})";

inline KivoOperatorTarget fullTarget() {
  // The point lies inside the rect: its x is the middle, 10.5 + 320 / 2 = 170.5, and its y of 18
  // falls between -4 and 40.25.
  return {.id = "target-1",
          .label = "Send button",
          .source = KivoOperatorTargetSource::browserDOM,
          .confidence = 0.875,
          .rect = sampleRect(),
          .point = KivoDesktopCursorPoint{.x = 170.5, .y = 18},
          .appName = "Safari",
          .bundleID = "com.apple.Safari",
          .windowTitle = "Inbox",
          .url = "https://mail.example.com/inbox",
          .title = "Inbox - Mail",
          .selector = "button#send",
          .axPath = "AXWindow[0]/AXButton[3]",
          .visionDescription = "blue button labelled Send",
          .fallbackReason = "DOM unavailable",
          .safetyClassification = KivoAutonomyRiskLevel::high};
}
// Strings at namespace scope are initialised in the order they are defined, and this one copies
// sampleRectJSON while it is built. A spliced text must therefore stand above the text that uses
// it, or it would be read before it is constructed.
inline const std::string fullTargetJSON =
    R"({"id":"target-1","label":"Send button","source":"browser_dom","confidence":0.875,"rect":)" + sampleRectJSON +
    R"(,"point":{"x":170.5,"y":18},"appName":"Safari","bundleID":"com.apple.Safari","windowTitle":"Inbox",)"
    R"("url":"https:\/\/mail.example.com\/inbox","title":"Inbox - Mail","selector":"button#send",)"
    R"("axPath":"AXWindow[0]\/AXButton[3]","visionDescription":"blue button labelled Send",)"
    R"("fallbackReason":"DOM unavailable","safetyClassification":"high"})";
inline KivoOperatorTarget minimalTarget() {
  // The eleven fields between confidence and safetyClassification are unset, so the text must step
  // from the one key straight to the other without a stray comma.
  return {.id = "target-0",
          .label = "Address bar",
          .source = KivoOperatorTargetSource::accessibility,
          .confidence = 0.5,
          .safetyClassification = KivoAutonomyRiskLevel::low};
}
inline const std::string minimalTargetJSON =
    R"({"id":"target-0","label":"Address bar","source":"accessibility","confidence":0.5,"safetyClassification":"low"})";

inline KivoOperatorAction fullAction() {
  // The false flag is written out like the true ones, so false does not count as unset.
  return {.id = "action-1",
          .toolName = "click",
          .adapterFamily = "browser",
          .summary = "Click Send",
          .expectedResult = "The message is sent",
          .approvalPolicy = KivoOperatorApprovalPolicy::askEveryStep,
          .approvalReason = "Sends mail on your behalf",
          .verificationStrategy = KivoOperatorVerificationStrategy::accessibility,
          .artifactPlan = "screenshot after the click",
          .reversible = false,
          .highRisk = true,
          .sensitiveData = true};
}
// The accessibility strategy is written "AX", though the target source of the same name is written
// "accessibility". The two enums have their own spellings, so a value cannot be copied from one
// text to the other.
inline const std::string fullActionJSON =
    R"({"id":"action-1","toolName":"click","adapterFamily":"browser","summary":"Click Send",)"
    R"("expectedResult":"The message is sent","approvalPolicy":"ask_every_step",)"
    R"("approvalReason":"Sends mail on your behalf","verificationStrategy":"AX",)"
    R"("artifactPlan":"screenshot after the click","reversible":false,"highRisk":true,"sensitiveData":true})";
inline KivoOperatorAction minimalAction() {
  // approvalReason and artifactPlan are unset. The three flags are the reverse of those in
  // fullAction, so a flag stuck at one value fails with one of the two samples.
  return {.id = "action-0",
          .toolName = "read",
          .adapterFamily = "accessibility",
          .summary = "Read the window",
          .expectedResult = "Window text",
          .approvalPolicy = KivoOperatorApprovalPolicy::readOnlyAllowed,
          .verificationStrategy = KivoOperatorVerificationStrategy::dom,
          .reversible = true,
          .highRisk = false,
          .sensitiveData = false};
}
// The dom strategy is written in capitals, "DOM", unlike the lower-case "browser_dom" of a target
// source.
inline const std::string minimalActionJSON =
    R"({"id":"action-0","toolName":"read","adapterFamily":"accessibility","summary":"Read the window",)"
    R"("expectedResult":"Window text","approvalPolicy":"read_only_allowed","verificationStrategy":"DOM",)"
    R"("reversible":true,"highRisk":false,"sensitiveData":false})";

// Dates on whole seconds, so that the wire coder's ISO-8601 form keeps them, with enough digits
// that the plain coder writes them in full ("786123456", not "7.8e+08").
inline support::Date at(double seconds) { return support::Date::fromTimeIntervalSinceReferenceDate(seconds); }

// ---- Approval, verification, observation ----

inline KivoOperatorApproval fullApproval() {
  // decidedAt is 11 seconds after requestedAt. The two have to differ, or a record that mixed them
  // up would still match the text.
  return {.id = "approval-1",
          .state = KivoOperatorApprovalState::approved,
          .policy = KivoOperatorApprovalPolicy::approveThisSite,
          .reason = "Sends mail",
          .requestedAt = at(786123456),
          .decidedAt = at(786123467)};
}
inline const std::string fullApprovalJSON =
    R"({"id":"approval-1","state":"approved","policy":"approve_this_site","reason":"Sends mail",)"
    R"("requestedAt":786123456,"decidedAt":786123467})";
inline KivoOperatorApproval minimalApproval() {
  // Still pending, so decidedAt is unset and its key is missing from the text. This record also
  // goes into fullStep, and fullSession lists it beside the decided one.
  return {.id = "approval-0",
          .state = KivoOperatorApprovalState::pending,
          .policy = KivoOperatorApprovalPolicy::approveEveryStep,
          .reason = "Types into a form",
          .requestedAt = at(786123401)};
}
// Two policies are one word apart: approveEveryStep is "approve_every_step" here, while
// askEveryStep is "ask_every_step" in fullActionJSON.
inline const std::string minimalApprovalJSON =
    R"({"id":"approval-0","state":"pending","policy":"approve_every_step","reason":"Types into a form",)"
    R"("requestedAt":786123401})";

inline KivoOperatorVerification fullVerification() {
  return {.id = "verification-1",
          .state = KivoOperatorVerificationState::partial,
          .strategy = KivoOperatorVerificationStrategy::screenshotDiff,
          .evidenceSummary = "The draft closed; no sent copy yet",
          .evidenceArtifactPath = "/tmp/evidence.png",
          .retrySuggestion = "Open the Sent folder",
          .verifiedAt = at(786123478)};
}
// A raw literal keeps a backslash as it stands, so the path here holds the two characters \/ that
// the coder writes, while the record itself holds a plain "/tmp/evidence.png".
inline const std::string fullVerificationJSON =
    R"({"id":"verification-1","state":"partial","strategy":"screenshot_diff",)"
    R"("evidenceSummary":"The draft closed; no sent copy yet","evidenceArtifactPath":"\/tmp\/evidence.png",)"
    R"("retrySuggestion":"Open the Sent folder","verifiedAt":786123478})";
inline KivoOperatorVerification minimalVerification() {
  // evidenceArtifactPath, retrySuggestion and verifiedAt are unset; a state of passed does not
  // call for a time.
  return {.id = "verification-0",
          .state = KivoOperatorVerificationState::passed,
          .strategy = KivoOperatorVerificationStrategy::dom,
          .evidenceSummary = "Found"};
}
inline const std::string minimalVerificationJSON =
    R"({"id":"verification-0","state":"passed","strategy":"DOM","evidenceSummary":"Found"})";

inline KivoOperatorObservation fullObservation() {
  // This is where the full route is checked in nested form, since fullSession itself carries the
  // minimal one.
  return {.id = "observation-1",
          .summary = "Mail is open on the inbox",
          .appName = "Safari",
          .bundleID = "com.apple.Safari",
          .windowTitle = "Inbox",
          .url = "https://mail.example.com/inbox",
          .screenshotArtifactPath = "/tmp/shot.png",
          .targetCount = 12,
          .permissionState = samplePermissionState(),
          .route = fullRoute(),
          .capturedAt = at(786123420)};
}
// Nested texts go in without quotes round them, as they are objects. The literal after each one
// begins with the comma that parts it from the next key.
inline const std::string fullObservationJSON =
    R"({"id":"observation-1","summary":"Mail is open on the inbox","appName":"Safari",)"
    R"("bundleID":"com.apple.Safari","windowTitle":"Inbox","url":"https:\/\/mail.example.com\/inbox",)"
    R"("screenshotArtifactPath":"\/tmp\/shot.png","targetCount":12,"permissionState":)" +
    samplePermissionStateJSON + R"(,"route":)" + fullRouteJSON + R"(,"capturedAt":786123420})";
inline KivoOperatorObservation minimalObservation() {
  // The -1 shows that targetCount is carried as a signed number and not raised to zero.
  // permissionState is set even here, while route and the five fields from appName to
  // screenshotArtifactPath are left out.
  return {.id = "observation-0",
          .summary = "Desktop",
          .targetCount = -1,
          .permissionState = samplePermissionState(),
          .capturedAt = at(786123399)};
}
inline const std::string minimalObservationJSON =
    R"({"id":"observation-0","summary":"Desktop","targetCount":-1,"permissionState":)" + samplePermissionStateJSON +
    R"(,"capturedAt":786123399})";

// ---- Step, plan, mission ----

inline KivoOperatorStep fullStep() {
  // The approval is the pending one, in keeping with the awaitingApproval status. The text splices
  // minimalApprovalJSON to agree, so using another approval means changing both places.
  return {.id = "step-1",
          .title = "Send the reply",
          .status = KivoOperatorSessionState::awaitingApproval,
          .observation = fullObservation(),
          .target = fullTarget(),
          .action = fullAction(),
          .approval = minimalApproval(),
          .verification = fullVerification(),
          .startedAt = at(786123410),
          .completedAt = at(786123490)};
}
// Built from five nested texts, and so placed below all of them. The + works from the left: the
// first literal joins a std::string, and each later literal joins the string made so far. Two bare
// literals with a + between them would not compile.
inline const std::string fullStepJSON = R"({"id":"step-1","title":"Send the reply","status":"awaiting_approval",)"
                                        R"("observation":)" +
                                        fullObservationJSON + R"(,"target":)" + fullTargetJSON + R"(,"action":)" +
                                        fullActionJSON + R"(,"approval":)" + minimalApprovalJSON +
                                        R"(,"verification":)" + fullVerificationJSON +
                                        R"(,"startedAt":786123410,"completedAt":786123490})";
inline KivoOperatorStep minimalStep() {
  // Seven fields are unset, nested records among them, so a missing observation or action leaves
  // no key at all rather than an empty object.
  return {.id = "step-0", .title = "Look at the screen", .status = KivoOperatorSessionState::observing};
}
inline const std::string minimalStepJSON = R"({"id":"step-0","title":"Look at the screen","status":"observing"})";

inline KivoOperatorPlan fullPlan() {
  // The minimal step comes first, and the text must list the two in the same order, since the
  // order of a JSON array counts.
  return {.id = "plan-1", .title = "Reply", .summary = "Look, then send", .steps = {minimalStep(), fullStep()}};
}
// The "," between the step texts is the array's own separator, as neither text brings one along.
inline const std::string fullPlanJSON = R"({"id":"plan-1","title":"Reply","summary":"Look, then send","steps":[)" +
                                        minimalStepJSON + "," + fullStepJSON + "]}";
// An empty summary and an empty steps list are still written, as "" and [], unlike the unset
// fields of other minimal samples.
inline KivoOperatorPlan minimalPlan() { return {.id = "plan-0", .title = "Nothing yet", .summary = "", .steps = {}}; }
inline const std::string minimalPlanJSON = R"({"id":"plan-0","title":"Nothing yet","summary":"","steps":[]})";

// Both sessions hold this mission and splice its text, so a value changed here is changed once in
// sampleMissionJSON and the session texts follow.
inline KivoOperatorMission sampleMission() {
  return {.id = "mission-1",
          .goal = "Reply to Kim",
          .summary = "Draft and send a reply",
          .state = KivoOperatorSessionState::acting,
          .createdAt = at(786123300),
          .updatedAt = at(786123495)};
}
inline const std::string sampleMissionJSON =
    R"({"id":"mission-1","goal":"Reply to Kim","summary":"Draft and send a reply","state":"acting",)"
    R"("createdAt":786123300,"updatedAt":786123495})";

// ---- Probe, route evidence, receipt ----

inline KivoOperatorRouteProbeEvidence fullProbe() {
  // latencyMs is a value of its own; the message happens to show the same 212, but neither is made
  // from the other here.
  return {.kind = "latency", .state = "passed", .message = "212 ms", .latencyMs = 212, .statusCode = 200};
}
inline const std::string fullProbeJSON =
    R"({"kind":"latency","state":"passed","message":"212 ms","latencyMs":212,"statusCode":200})";
inline KivoOperatorRouteProbeEvidence minimalProbe() {
  // latencyMs and statusCode are unset, and no 0 is written in their place.
  return {.kind = "vision", .state = "skipped", .message = "No image input"};
}
inline const std::string minimalProbeJSON = R"({"kind":"vision","state":"skipped","message":"No image input"})";

// The counts are stored and not worked out from probes: 2 passed and 1 skipped make 3, yet the
// list holds only one passed and one skipped probe. Code that recounted them would break the match
// with the text.
inline KivoOperatorRouteEvidence fullRouteEvidence() {
  return {.providerID = "anthropic",
          .providerLabel = "Anthropic",
          .modelID = "model-large",
          .state = "ready",
          .summary = "Two probes passed",
          .passedProbeCount = 2,
          .failedProbeCount = 0,
          .skippedProbeCount = 1,
          .privacyHint = "Leaves the Mac",
          .costHint = "Metered",
          .latencyHint = "Fast",
          .matchedActiveRoute = true,
          .lastTestedAt = at(786123350),
          .probes = {fullProbe(), minimalProbe()}};
}
// failedProbeCount is 0 and still has its key, as zero is a value and not an absence.
inline const std::string fullRouteEvidenceJSON =
    R"({"providerID":"anthropic","providerLabel":"Anthropic","modelID":"model-large","state":"ready",)"
    R"("summary":"Two probes passed","passedProbeCount":2,"failedProbeCount":0,"skippedProbeCount":1,)"
    R"("privacyHint":"Leaves the Mac","costHint":"Metered","latencyHint":"Fast","matchedActiveRoute":true,)"
    R"("lastTestedAt":786123350,"probes":[)" +
    fullProbeJSON + "," + minimalProbeJSON + "]}";
inline KivoOperatorRouteEvidence minimalRouteEvidence() {
  // Three passed probes, an empty list and the state "untested" must all come through unchanged.
  // modelID and the three hints are unset, while providerID, which minimalRoute leaves out, is set
  // here.
  return {.providerID = "local",
          .providerLabel = "On device",
          .state = "untested",
          .summary = "Not tested yet",
          .passedProbeCount = 3,
          .failedProbeCount = 0,
          .skippedProbeCount = 0,
          .matchedActiveRoute = false,
          .lastTestedAt = at(786123351),
          .probes = {}};
}
inline const std::string minimalRouteEvidenceJSON =
    R"({"providerID":"local","providerLabel":"On device","state":"untested","summary":"Not tested yet",)"
    R"("passedProbeCount":3,"failedProbeCount":0,"skippedProbeCount":0,"matchedActiveRoute":false,)"
    R"("lastTestedAt":786123351,"probes":[]})";

inline KivoOperatorReceipt fullReceipt() {
  // The target source and confidence repeat those of fullTarget but are separate literals, so
  // editing that target does not change the receipt.
  return {.id = "receipt-1",
          .goal = "Reply to Kim",
          .appContext = "Safari - Mail",
          .stepsAttempted = 2,
          .approvalsRequested = 1,
          .approvalsGranted = 1,
          .approvalsDenied = 0,
          .targetSource = KivoOperatorTargetSource::browserDOM,
          .targetConfidence = 0.875,
          .actionSummary = "Clicked Send",
          .verification = fullVerification(),
          .routeEvidence = fullRouteEvidence(),
          .blockers = {"Sent copy not found", "Slow network"},
          .artifactPaths = {"/tmp/shot.png"},
          .nextSafeAction = "Check the Sent folder",
          .createdAt = at(786123500)};
}
// Must stay below the verification and route evidence texts it copies. The route evidence already
// has both probes inside it, so they are not spliced again here.
inline const std::string fullReceiptJSON =
    R"({"id":"receipt-1","goal":"Reply to Kim","appContext":"Safari - Mail","stepsAttempted":2,)"
    R"("approvalsRequested":1,"approvalsGranted":1,"approvalsDenied":0,"targetSource":"browser_dom",)"
    R"("targetConfidence":0.875,"actionSummary":"Clicked Send","verification":)" +
    fullVerificationJSON + R"(,"routeEvidence":)" + fullRouteEvidenceJSON +
    R"(,"blockers":["Sent copy not found","Slow network"],"artifactPaths":["\/tmp\/shot.png"],)"
    R"("nextSafeAction":"Check the Sent folder","createdAt":786123500})";
inline KivoOperatorReceipt minimalReceipt() {
  // Counts of 0 and -1 both stay in the text, so neither is taken as unset. Seven fields, among
  // them verification and routeEvidence, lose their keys, but the two empty lists are written as
  // [].
  return {.id = "receipt-0",
          .goal = "Look around",
          .stepsAttempted = 0,
          .approvalsRequested = 0,
          .approvalsGranted = 0,
          .approvalsDenied = -1,
          .blockers = {},
          .artifactPaths = {},
          .createdAt = at(786123301)};
}
inline const std::string minimalReceiptJSON =
    R"({"id":"receipt-0","goal":"Look around","stepsAttempted":0,"approvalsRequested":0,"approvalsGranted":0,)"
    R"("approvalsDenied":-1,"blockers":[],"artifactPaths":[],"createdAt":786123301})";

// ---- Failure, session ----

inline KivoOperatorFailure fullFailure() {
  // kind is given as text and not as an enum value, so its spelling is the same in the record and
  // in the JSON.
  return {.id = "failure-1",
          .kind = "target_not_found",
          .summary = "The Send button moved",
          .recoverySuggestion = "Look again",
          .occurredAt = at(786123460)};
}
inline const std::string fullFailureJSON =
    R"({"id":"failure-1","kind":"target_not_found","summary":"The Send button moved",)"
    R"("recoverySuggestion":"Look again","occurredAt":786123460})";
inline KivoOperatorFailure minimalFailure() {
  // recoverySuggestion is the one field left unset, so occurredAt follows summary directly in the
  // text.
  return {.id = "failure-0", .kind = "timeout", .summary = "Took too long", .occurredAt = at(786123461)};
}
inline const std::string minimalFailureJSON =
    R"({"id":"failure-0","kind":"timeout","summary":"Took too long","occurredAt":786123461})";

inline KivoOperatorSession fullSession() {
  // fullStep is held three times, in plan, currentStep and recentSteps, and its text is spliced as
  // often. pendingApprovals also holds an approved record and is written as it stands, so the list
  // is not filtered by state.
  return {.id = "session-1",
          .state = KivoOperatorSessionState::awaitingApproval,
          .mission = sampleMission(),
          .plan = fullPlan(),
          .currentStep = fullStep(),
          .recentSteps = {minimalStep(), fullStep()},
          .observations = {fullObservation(), minimalObservation()},
          .pendingApprovals = {minimalApproval(), fullApproval()},
          .receipts = {fullReceipt(), minimalReceipt()},
          .route = minimalRoute(),
          .approvalMode = KivoOperatorApprovalPolicy::approveThisSession,
          .permissionState = samplePermissionState(),
          .failures = {fullFailure(), minimalFailure()},
          .updatedAt = at(786123501)};
}
// Each list opens at the end of one literal and closes at the start of the next, so a field put in
// between must keep both halves matched. Elements follow the order in fullSession: minimal first
// in recentSteps and pendingApprovals, full first in observations, receipts and failures.
inline const std::string fullSessionJSON =
    R"({"id":"session-1","state":"awaiting_approval","mission":)" + sampleMissionJSON + R"(,"plan":)" + fullPlanJSON +
    R"(,"currentStep":)" + fullStepJSON + R"(,"recentSteps":[)" + minimalStepJSON + "," + fullStepJSON +
    R"(],"observations":[)" + fullObservationJSON + "," + minimalObservationJSON + R"(],"pendingApprovals":[)" +
    minimalApprovalJSON + "," + fullApprovalJSON + R"(],"receipts":[)" + fullReceiptJSON + "," + minimalReceiptJSON +
    R"(],"route":)" + minimalRouteJSON + R"(,"approvalMode":"approve_this_session","permissionState":)" +
    samplePermissionStateJSON + R"(,"failures":[)" + fullFailureJSON + "," + minimalFailureJSON +
    R"(],"updatedAt":786123501})";
inline KivoOperatorSession minimalSession() {
  // plan, currentStep, route and approvalMode are unset and lose their keys, while the five lists
  // are empty and stay as []. The mission and the permission state are whole even here.
  return {.id = "session-0",
          .state = KivoOperatorSessionState::idle,
          .mission = sampleMission(),
          .recentSteps = {},
          .observations = {},
          .pendingApprovals = {},
          .receipts = {},
          .permissionState = samplePermissionState(),
          .failures = {},
          .updatedAt = at(786123302)};
}
inline const std::string minimalSessionJSON =
    R"({"id":"session-0","state":"idle","mission":)" + sampleMissionJSON +
    R"(,"recentSteps":[],"observations":[],"pendingApprovals":[],"receipts":[],"permissionState":)" +
    samplePermissionStateJSON + R"(,"failures":[],"updatedAt":786123302})";

}  // namespace kivo::testing
