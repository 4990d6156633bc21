// The requests a companion sends to the host application: one `Intent` per message, written as
// one flat JSON object whose "type" names the request and alone decides which other keys are
// read. Payload records sit under their own key beside "type"; keys of other kinds are ignored
// and vanish on the next encoding. Nothing is normalised or validated here: each payload keeps
// what its own decoder produced, and its own checks run where the receiver calls them.
//
//   const Intent intent{Intent::RemoteKeyChord{"c", {RemoteKeyModifier::command}}};
//   encodeWire(intent);  // {"key":"c","modifiers":["command"],"type":"remoteKeyChord"}
//
// Each case is a small record whose members are named exactly as their JSON keys. A floating-point
// value (a move, a scroll, a point's coordinate) that is NaN or infinite cannot be encoded.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KivoProtocol/state/model_state.h"
#include "KivoProtocol/state/outfit.h"
#include "KivoProtocol/state/platform_approval.h"
#include "KivoProtocol/state/platform_command.h"
#include "KivoProtocol/state/screen_stream.h"
#include "KivoProtocol/wire/browser_requests.h"
#include "KivoProtocol/wire/chat_continuity.h"
#include "KivoProtocol/wire/chat_requests.h"
#include "KivoProtocol/wire/desktop_session.h"
#include "KivoProtocol/wire/remote_input.h"
#include "KivoProtocol/wire/settings_patch.h"
#include "KivoProtocol/wire/terminal_command.h"
#include "KivoProtocol/wire/voice_playback.h"
#include "Support/json/declare.h"
#include "Support/json/rules.h"
#include "Support/uuid/uuid.h"

namespace kivo {

// The cases of an intent, one record each; `Intent::ChatSend` and so on name them too.
namespace intents {

// A chat message. A missing or null "mode" reads as send, and send is never written.
struct ChatSend {
  std::string text{};
  KivoChatDeliveryMode mode = KivoChatDeliveryMode::send;
  std::optional<std::string> sessionID{};

  static constexpr std::string_view jsonModeByDefault[] = {"mode"};
  static constexpr support::json::ReadingRules jsonRules{.defaulted = jsonModeByDefault,
                                                         .omitWhenDefault = jsonModeByDefault};
  friend bool operator==(const ChatSend& a, const ChatSend& b);
};
struct ChatCreateSession {
  friend bool operator==(const ChatCreateSession&, const ChatCreateSession&) = default;
};
struct ChatContinuity {
  KivoChatContinuityRequest request{};
  friend bool operator==(const ChatContinuity&, const ChatContinuity&) = default;
};
struct ChatCancel {
  KivoChatCancelRequest chatCancel{};
  friend bool operator==(const ChatCancel&, const ChatCancel&) = default;
};
struct QuickAction {
  kivo::QuickAction action = kivo::QuickAction::park;
  friend bool operator==(const QuickAction&, const QuickAction&) = default;
};
struct RequestState {
  friend bool operator==(const RequestState&, const RequestState&) = default;
};
struct RequestCapabilities {
  friend bool operator==(const RequestCapabilities&, const RequestCapabilities&) = default;
};
struct SettingsUpdate {
  KivoSettingsPatch patch{};
  friend bool operator==(const SettingsUpdate&, const SettingsUpdate&) = default;
};
// The edit's own object, whose one case key names the edit.
struct OutfitChange {
  KivoOutfitChange change{};
  friend bool operator==(const OutfitChange&, const OutfitChange&) = default;
};
struct VoicePlaybackRequest {
  KivoVoicePlaybackRequest voicePlayback{};
  friend bool operator==(const VoicePlaybackRequest&, const VoicePlaybackRequest&) = default;
};
// The key keeps its upper-case "D", unlike terminalCancel's "requestId".
struct VoicePlaybackCancel {
  support::Uuid voicePlaybackRequestID{};
  friend bool operator==(const VoicePlaybackCancel&, const VoicePlaybackCancel&) = default;
};
struct TerminalRun {
  TerminalCommandRequest request{};
  friend bool operator==(const TerminalRun&, const TerminalRun&) = default;
};
struct TerminalCancel {
  support::Uuid requestId{};
  friend bool operator==(const TerminalCancel&, const TerminalCancel&) = default;
};
struct PlatformStatusRequest {
  friend bool operator==(const PlatformStatusRequest&, const PlatformStatusRequest&) = default;
};
struct PlatformRunCommand {
  KivoPlatformCommandRequest platformCommand{};
  friend bool operator==(const PlatformRunCommand&, const PlatformRunCommand&) = default;
};
// The two approval kinds carry the same record and stay distinct intents.
struct PlatformResolveApproval {
  KivoPlatformApprovalResolution platformApproval{};
  friend bool operator==(const PlatformResolveApproval&, const PlatformResolveApproval&) = default;
};
struct PlatformResolveApprovalAuthorized {
  KivoPlatformApprovalResolution platformApproval{};
  friend bool operator==(const PlatformResolveApprovalAuthorized&, const PlatformResolveApprovalAuthorized&) = default;
};
struct PlatformModelAction {
  KivoPlatformModelActionRequest platformModel{};
  friend bool operator==(const PlatformModelAction&, const PlatformModelAction&) = default;
};
struct ScreenStreamStart {
  KivoScreenStreamRequest request{};
  friend bool operator==(const ScreenStreamStart&, const ScreenStreamStart&) = default;
};
struct ScreenStreamStop {
  friend bool operator==(const ScreenStreamStop&, const ScreenStreamStop&) = default;
};
struct KivoDesktop {
  KivoDesktopRequest request{};
  friend bool operator==(const KivoDesktop&, const KivoDesktop&) = default;
};
struct KivoBrowserAction {
  KivoBrowserActionRequest browserAction{};
  friend bool operator==(const KivoBrowserAction&, const KivoBrowserAction&) = default;
};
struct KivoBrowserSpotlightDecision {
  KivoBrowserSpotlightDecisionRequest browserSpotlightDecision{};
  friend bool operator==(const KivoBrowserSpotlightDecision&, const KivoBrowserSpotlightDecision&) = default;
};
struct KivoBrowserOpen {
  KivoBrowserOpenRequest browserOpen{};
  friend bool operator==(const KivoBrowserOpen&, const KivoBrowserOpen&) = default;
};
struct KivoBrowserTap {
  KivoBrowserTapRequest browserTap{};
  friend bool operator==(const KivoBrowserTap&, const KivoBrowserTap&) = default;
};
struct KivoBrowserType {
  KivoBrowserTypeRequest browserType{};
  friend bool operator==(const KivoBrowserType&, const KivoBrowserType&) = default;
};
struct KivoBrowserScroll {
  KivoBrowserScrollRequest browserScroll{};
  friend bool operator==(const KivoBrowserScroll&, const KivoBrowserScroll&) = default;
};
// A relative move, in points.
struct RemotePointerMove {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const RemotePointerMove&, const RemotePointerMove&) = default;
};
// Any count is carried as given, zero and negative ones too.
struct RemotePointerClick {
  RemotePointerButton button = RemotePointerButton::left;
  std::int64_t clickCount = 0;
  friend bool operator==(const RemotePointerClick&, const RemotePointerClick&) = default;
};
struct RemoteKeyText {
  std::string text{};
  friend bool operator==(const RemoteKeyText& a, const RemoteKeyText& b);
};
struct RemoteKeyCommand {
  kivo::RemoteKeyCommand key = kivo::RemoteKeyCommand::returnKey;
  friend bool operator==(const RemoteKeyCommand&, const RemoteKeyCommand&) = default;
};
struct RemotePointerMoveNormalized {
  RemotePointerPoint point{};
  friend bool operator==(const RemotePointerMoveNormalized&, const RemotePointerMoveNormalized&) = default;
};
struct RemotePointerClickNormalized {
  RemotePointerPoint point{};
  RemotePointerButton button = RemotePointerButton::left;
  std::int64_t clickCount = 0;
  friend bool operator==(const RemotePointerClickNormalized&, const RemotePointerClickNormalized&) = default;
};
struct RemotePointerDragNormalized {
  RemotePointerPoint from{};
  RemotePointerPoint to{};
  friend bool operator==(const RemotePointerDragNormalized&, const RemotePointerDragNormalized&) = default;
};
struct RemoteScroll {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const RemoteScroll&, const RemoteScroll&) = default;
};
// `key` is free text, not a RemoteKeyCommand. "modifiers" is always written (also empty); a
// missing or null one reads as none. Repeated modifiers are kept as sent.
struct RemoteKeyChord {
  std::string key{};
  std::vector<RemoteKeyModifier> modifiers{};

  static constexpr std::string_view jsonModifiersByDefault[] = {"modifiers"};
  static constexpr support::json::ReadingRules jsonRules{.defaulted = jsonModifiersByDefault};
  friend bool operator==(const RemoteKeyChord& a, const RemoteKeyChord& b);
};
struct RemoteAttentionMark {
  RemotePointerPoint point{};
  friend bool operator==(const RemoteAttentionMark&, const RemoteAttentionMark&) = default;
};

BOOST_DESCRIBE_STRUCT(ChatSend, (), (text, mode, sessionID))
BOOST_DESCRIBE_STRUCT(ChatCreateSession, (), ())
BOOST_DESCRIBE_STRUCT(ChatContinuity, (), (request))
BOOST_DESCRIBE_STRUCT(ChatCancel, (), (chatCancel))
BOOST_DESCRIBE_STRUCT(QuickAction, (), (action))
BOOST_DESCRIBE_STRUCT(RequestState, (), ())
BOOST_DESCRIBE_STRUCT(RequestCapabilities, (), ())
BOOST_DESCRIBE_STRUCT(SettingsUpdate, (), (patch))
BOOST_DESCRIBE_STRUCT(OutfitChange, (), (change))
BOOST_DESCRIBE_STRUCT(VoicePlaybackRequest, (), (voicePlayback))
BOOST_DESCRIBE_STRUCT(VoicePlaybackCancel, (), (voicePlaybackRequestID))
BOOST_DESCRIBE_STRUCT(TerminalRun, (), (request))
BOOST_DESCRIBE_STRUCT(TerminalCancel, (), (requestId))
BOOST_DESCRIBE_STRUCT(PlatformStatusRequest, (), ())
BOOST_DESCRIBE_STRUCT(PlatformRunCommand, (), (platformCommand))
BOOST_DESCRIBE_STRUCT(PlatformResolveApproval, (), (platformApproval))
BOOST_DESCRIBE_STRUCT(PlatformResolveApprovalAuthorized, (), (platformApproval))
BOOST_DESCRIBE_STRUCT(PlatformModelAction, (), (platformModel))
BOOST_DESCRIBE_STRUCT(ScreenStreamStart, (), (request))
BOOST_DESCRIBE_STRUCT(ScreenStreamStop, (), ())
BOOST_DESCRIBE_STRUCT(KivoDesktop, (), (request))
BOOST_DESCRIBE_STRUCT(KivoBrowserAction, (), (browserAction))
BOOST_DESCRIBE_STRUCT(KivoBrowserSpotlightDecision, (), (browserSpotlightDecision))
BOOST_DESCRIBE_STRUCT(KivoBrowserOpen, (), (browserOpen))
BOOST_DESCRIBE_STRUCT(KivoBrowserTap, (), (browserTap))
BOOST_DESCRIBE_STRUCT(KivoBrowserType, (), (browserType))
BOOST_DESCRIBE_STRUCT(KivoBrowserScroll, (), (browserScroll))
BOOST_DESCRIBE_STRUCT(RemotePointerMove, (), (dx, dy))
BOOST_DESCRIBE_STRUCT(RemotePointerClick, (), (button, clickCount))
BOOST_DESCRIBE_STRUCT(RemoteKeyText, (), (text))
BOOST_DESCRIBE_STRUCT(RemoteKeyCommand, (), (key))
BOOST_DESCRIBE_STRUCT(RemotePointerMoveNormalized, (), (point))
BOOST_DESCRIBE_STRUCT(RemotePointerClickNormalized, (), (point, button, clickCount))
BOOST_DESCRIBE_STRUCT(RemotePointerDragNormalized, (), (from, to))
BOOST_DESCRIBE_STRUCT(RemoteScroll, (), (dx, dy))
BOOST_DESCRIBE_STRUCT(RemoteKeyChord, (), (key, modifiers))
BOOST_DESCRIBE_STRUCT(RemoteAttentionMark, (), (point))

}  // namespace intents

struct Intent {
  using ChatSend = intents::ChatSend;
  using ChatCreateSession = intents::ChatCreateSession;
  using ChatContinuity = intents::ChatContinuity;
  using ChatCancel = intents::ChatCancel;
  using QuickAction = intents::QuickAction;
  using RequestState = intents::RequestState;
  using RequestCapabilities = intents::RequestCapabilities;
  using SettingsUpdate = intents::SettingsUpdate;
  using OutfitChange = intents::OutfitChange;
  using VoicePlaybackRequest = intents::VoicePlaybackRequest;
  using VoicePlaybackCancel = intents::VoicePlaybackCancel;
  using TerminalRun = intents::TerminalRun;
  using TerminalCancel = intents::TerminalCancel;
  using PlatformStatusRequest = intents::PlatformStatusRequest;
  using PlatformRunCommand = intents::PlatformRunCommand;
  using PlatformResolveApproval = intents::PlatformResolveApproval;
  using PlatformResolveApprovalAuthorized = intents::PlatformResolveApprovalAuthorized;
  using PlatformModelAction = intents::PlatformModelAction;
  using ScreenStreamStart = intents::ScreenStreamStart;
  using ScreenStreamStop = intents::ScreenStreamStop;
  using KivoDesktop = intents::KivoDesktop;
  using KivoBrowserAction = intents::KivoBrowserAction;
  using KivoBrowserSpotlightDecision = intents::KivoBrowserSpotlightDecision;
  using KivoBrowserOpen = intents::KivoBrowserOpen;
  using KivoBrowserTap = intents::KivoBrowserTap;
  using KivoBrowserType = intents::KivoBrowserType;
  using KivoBrowserScroll = intents::KivoBrowserScroll;
  using RemotePointerMove = intents::RemotePointerMove;
  using RemotePointerClick = intents::RemotePointerClick;
  using RemoteKeyText = intents::RemoteKeyText;
  using RemoteKeyCommand = intents::RemoteKeyCommand;
  using RemotePointerMoveNormalized = intents::RemotePointerMoveNormalized;
  using RemotePointerClickNormalized = intents::RemotePointerClickNormalized;
  using RemotePointerDragNormalized = intents::RemotePointerDragNormalized;
  using RemoteScroll = intents::RemoteScroll;
  using RemoteKeyChord = intents::RemoteKeyChord;
  using RemoteAttentionMark = intents::RemoteAttentionMark;

  // In the order of the "type" table (intent.cpp), which matches them by position.
  using Value =
      std::variant<ChatSend, ChatCreateSession, ChatContinuity, ChatCancel, QuickAction, RequestState,
                   RequestCapabilities, SettingsUpdate, OutfitChange, VoicePlaybackRequest, VoicePlaybackCancel,
                   TerminalRun, TerminalCancel, PlatformStatusRequest, PlatformRunCommand, PlatformResolveApproval,
                   PlatformResolveApprovalAuthorized, PlatformModelAction, ScreenStreamStart, ScreenStreamStop,
                   KivoDesktop, KivoBrowserAction, KivoBrowserSpotlightDecision, KivoBrowserOpen, KivoBrowserTap,
                   KivoBrowserType, KivoBrowserScroll, RemotePointerMove, RemotePointerClick, RemoteKeyText,
                   RemoteKeyCommand, RemotePointerMoveNormalized, RemotePointerClickNormalized,
                   RemotePointerDragNormalized, RemoteScroll, RemoteKeyChord, RemoteAttentionMark>;

  Value value{ChatCreateSession{}};

  // The "type" text of the held case ("chatSend", "remoteKeyChord", ...).
  std::string_view type() const;
  // Every "type" text, in table order.
  static std::vector<std::string_view> allTypes();

  friend bool operator==(const Intent&, const Intent&) = default;
};

SUPPORT_JSON_DECLARE(Intent);

}  // namespace kivo
