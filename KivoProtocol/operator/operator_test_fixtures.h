// For tests only: of each operator record, a sample with every field set and the minimal one,
// each beside its JSON as the plain coder writes it (keys in declaration order, "/" escaped,
// dates as seconds since 2001). The JSON texts are typed out key by key, so a misspelt key in a
// record's field list shows as a mismatch; nested records' texts are spliced in, so the texts of
// the session are those of its parts.
#pragma once

#include <string>

#include "KivoProtocol/operator/operator_target.h"

namespace kivo::testing {

// ---- Rectangle, permission state, route, target, action ----

inline KivoOperatorRect sampleRect() { return {.x = 10.5, .y = -4, .width = 320, .height = 44.25}; }
// Whole numbers are written without a fraction, 320 and not 320.0. The fractional values, 10.5 and
// 44.25, have exact binary forms, so no rounding digits can creep into the expected text.
inline const std::string sampleRectJSON = R"({"x":10.5,"y":-4,"width":320,"height":44.25})";

inline KivoOperatorPermissionState samplePermissionState() {
  return {.accessibility = "granted",
          .screenRecording = "denied",
          .automation = "not_determined",
          .browserAccess = "granted",
          .filesAndFolders = "",
          .cloudRouting = "local_only"};
}
// The empty filesAndFolders keeps its key and is written as "", so an empty string stays distinct
// from an unset field, whose key is left out.
inline const std::string samplePermissionStateJSON =
    R"({"accessibility":"granted","screenRecording":"denied","automation":"not_determined",)"
    R"("browserAccess":"granted","filesAndFolders":"","cloudRouting":"local_only"})";

inline KivoOperatorRoute fullRoute() {
  // Designated initialisers must follow the order of the struct's fields, which is also the key
  // order of the JSON text below. Moving a field in the record therefore means changing both.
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
// Adjacent raw literals are joined with nothing between them, so each piece but the last has to
// end with its own comma.
inline const std::string fullRouteJSON =
    R"({"id":"route-1","providerID":"anthropic","providerLabel":"Anthropic","modelID":"model-large",)"
    R"("modelLabel":"Large model","routeLabel":"Cloud, large","privacyClass":"cloud",)"
    R"("reason":"Screen understanding needs vision.","fallbackProviderID":"local","fallbackModelID":"model-small"})";
inline KivoOperatorRoute minimalRoute() {
  return {.id = "route-0", .routeLabel = "On device", .privacyClass = "local", .reason = "Offline"};
}
// An unset field leaves no key at all rather than a null: the provider, model and fallback fields
// are missing here, which leaves four keys against the ten of fullRouteJSON.
inline const std::string minimalRouteJSON =
    R"({"id":"route-0","routeLabel":"On device","privacyClass":"local","reason":"Offline"})";

inline KivoOperatorTarget fullTarget() {
  // The values need not agree with one another: fallbackReason says the DOM is unavailable while
  // source is browserDOM, because the sample only has to fill each field.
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
// sampleRectJSON must stay defined above this constant, since its text is copied in while this one
// is being initialised. In a raw literal the backslash is an ordinary character, so \/ stands for
// the two characters the coder writes for one slash, in the url as well as in axPath.
inline const std::string fullTargetJSON =
    R"({"id":"target-1","label":"Send button","source":"browser_dom","confidence":0.875,"rect":)" + sampleRectJSON +
    R"(,"point":{"x":170.5,"y":18},"appName":"Safari","bundleID":"com.apple.Safari","windowTitle":"Inbox",)"
    R"("url":"https:\/\/mail.example.com\/inbox","title":"Inbox - Mail","selector":"button#send",)"
    R"("axPath":"AXWindow[0]\/AXButton[3]","visionDescription":"blue button labelled Send",)"
    R"("fallbackReason":"DOM unavailable","safetyClassification":"high"})";
inline KivoOperatorTarget minimalTarget() {
  return {.id = "target-0",
          .label = "Address bar",
          .source = KivoOperatorTargetSource::accessibility,
          .confidence = 0.5,
          .safetyClassification = KivoAutonomyRiskLevel::low};
}
// Besides the optional strings, the nested rect and point vanish completely when unset; no empty
// object is left in their place.
inline const std::string minimalTargetJSON =
    R"({"id":"target-0","label":"Address bar","source":"accessibility","confidence":0.5,"safetyClassification":"low"})";

inline KivoOperatorAction fullAction() {
  // The three flags are the opposite of those in minimalAction, so between the two samples each
  // flag is written once as true and once as false.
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
// The strategy is the case accessibility but travels as "AX", and a false flag such as reversible
// is written out, not dropped.
inline const std::string fullActionJSON =
    R"({"id":"action-1","toolName":"click","adapterFamily":"browser","summary":"Click Send",)"
    R"("expectedResult":"The message is sent","approvalPolicy":"ask_every_step",)"
    R"("approvalReason":"Sends mail on your behalf","verificationStrategy":"AX",)"
    R"("artifactPlan":"screenshot after the click","reversible":false,"highRisk":true,"sensitiveData":true})";
inline KivoOperatorAction minimalAction() {
  // Here adapterFamily is plain text that happens to read "accessibility", while
  // verificationStrategy is an enumeration value and becomes "DOM". The two fields without a
  // value, approvalReason and artifactPlan, have no key in the text below.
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
inline const std::string minimalActionJSON =
    R"({"id":"action-0","toolName":"read","adapterFamily":"accessibility","summary":"Read the window",)"
    R"("expectedResult":"Window text","approvalPolicy":"read_only_allowed","verificationStrategy":"DOM",)"
    R"("reversible":true,"highRisk":false,"sensitiveData":false})";

}  // namespace kivo::testing
