// The messages the host application sends to companions: one `Event` per message, written as one
// flat JSON object whose "kind" names the event. A reader also takes "type" when "kind" is
// missing or null, but a present "kind" alone decides, and an unknown one fails at once. Chat
// replies, acknowledgements and errors carry their values beside "kind"; every other event nests
// its payload record under one key of its own ("capabilities", "desktop", "terminal", ...).
//
//   const Event event{Event::Error{"No such session"}};
//   encodeWire(event);  // {"kind":"error","message":"No such session"}
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KivoProtocol/state/companion_state.h"
#include "KivoProtocol/state/platform_command.h"
#include "KivoProtocol/state/platform_state.h"
#include "KivoProtocol/wire/chat_continuity.h"
#include "KivoProtocol/wire/chat_outcomes.h"
#include "KivoProtocol/wire/desktop_session.h"
#include "KivoProtocol/wire/host_capabilities.h"
#include "KivoProtocol/wire/terminal_command.h"
#include "KivoProtocol/wire/voice_playback.h"
#include "Support/json/declare.h"
#include "Support/uuid/uuid.h"

namespace kivo {

// The cases of an event, one record each; `Event::ChatReply` and so on name them too.
namespace events {

struct ChatReply {
  std::string text{};
  std::optional<std::string> reasoning{};
  friend bool operator==(const ChatReply& a, const ChatReply& b);
};
// Either part may be missing; a delta with neither is still an event.
struct ChatReplyDelta {
  std::optional<std::string> reasoning{};
  std::optional<std::string> text{};
  friend bool operator==(const ChatReplyDelta& a, const ChatReplyDelta& b);
};
struct ChatCancelResult {
  KivoChatCancelResult chatCancelResult{};
  friend bool operator==(const ChatCancelResult&, const ChatCancelResult&) = default;
};
struct ChatSessionCreated {
  KivoChatSessionCreatedResult chatSessionCreated{};
  friend bool operator==(const ChatSessionCreated&, const ChatSessionCreated&) = default;
};
struct ChatContinuityResult {
  KivoChatContinuityResult chatContinuityResult{};
  friend bool operator==(const ChatContinuityResult&, const ChatContinuityResult&) = default;
};
struct StateUpdate {
  KivoState state{};
  friend bool operator==(const StateUpdate&, const StateUpdate&) = default;
};
// Acknowledges the intent whose envelope id this is.
struct Ack {
  support::Uuid intentId{};
  friend bool operator==(const Ack&, const Ack&) = default;
};
struct VoicePlaybackUpdate {
  KivoVoicePlaybackUpdate voicePlayback{};
  friend bool operator==(const VoicePlaybackUpdate&, const VoicePlaybackUpdate&) = default;
};
struct Error {
  std::string message{};
  friend bool operator==(const Error& a, const Error& b);
};
struct HostCapabilities {
  KivoHostCapabilities capabilities{};
  friend bool operator==(const HostCapabilities&, const HostCapabilities&) = default;
};
struct TerminalUpdate {
  TerminalCommandUpdate terminal{};
  friend bool operator==(const TerminalUpdate&, const TerminalUpdate&) = default;
};
struct KivoDesktop {
  KivoDesktopUpdate desktop{};
  friend bool operator==(const KivoDesktop&, const KivoDesktop&) = default;
};
struct PlatformUpdate {
  KivoPlatformState platform{};
  friend bool operator==(const PlatformUpdate&, const PlatformUpdate&) = default;
};
struct PlatformCommandUpdate {
  KivoPlatformCommandUpdate platformCommand{};
  friend bool operator==(const PlatformCommandUpdate&, const PlatformCommandUpdate&) = default;
};

BOOST_DESCRIBE_STRUCT(ChatReply, (), (text, reasoning))
BOOST_DESCRIBE_STRUCT(ChatReplyDelta, (), (reasoning, text))
BOOST_DESCRIBE_STRUCT(ChatCancelResult, (), (chatCancelResult))
BOOST_DESCRIBE_STRUCT(ChatSessionCreated, (), (chatSessionCreated))
BOOST_DESCRIBE_STRUCT(ChatContinuityResult, (), (chatContinuityResult))
BOOST_DESCRIBE_STRUCT(StateUpdate, (), (state))
BOOST_DESCRIBE_STRUCT(Ack, (), (intentId))
BOOST_DESCRIBE_STRUCT(VoicePlaybackUpdate, (), (voicePlayback))
BOOST_DESCRIBE_STRUCT(Error, (), (message))
BOOST_DESCRIBE_STRUCT(HostCapabilities, (), (capabilities))
BOOST_DESCRIBE_STRUCT(TerminalUpdate, (), (terminal))
BOOST_DESCRIBE_STRUCT(KivoDesktop, (), (desktop))
BOOST_DESCRIBE_STRUCT(PlatformUpdate, (), (platform))
BOOST_DESCRIBE_STRUCT(PlatformCommandUpdate, (), (platformCommand))

}  // namespace events

struct Event {
  using ChatReply = events::ChatReply;
  using ChatReplyDelta = events::ChatReplyDelta;
  using ChatCancelResult = events::ChatCancelResult;
  using ChatSessionCreated = events::ChatSessionCreated;
  using ChatContinuityResult = events::ChatContinuityResult;
  using StateUpdate = events::StateUpdate;
  using Ack = events::Ack;
  using VoicePlaybackUpdate = events::VoicePlaybackUpdate;
  using Error = events::Error;
  using HostCapabilities = events::HostCapabilities;
  using TerminalUpdate = events::TerminalUpdate;
  using KivoDesktop = events::KivoDesktop;
  using PlatformUpdate = events::PlatformUpdate;
  using PlatformCommandUpdate = events::PlatformCommandUpdate;

  // In the order of the "kind" table (event.cpp), which matches them by position.
  using Value = std::variant<ChatReply, ChatReplyDelta, ChatCancelResult, ChatSessionCreated, ChatContinuityResult,
                             StateUpdate, Ack, VoicePlaybackUpdate, Error, HostCapabilities, TerminalUpdate,
                             KivoDesktop, PlatformUpdate, PlatformCommandUpdate>;

  Value value{};

  // The "kind" text of the held case ("chatReply", "error", ...).
  std::string_view kind() const;
  // Every "kind" text, in table order.
  static std::vector<std::string_view> allKinds();

  friend bool operator==(const Event&, const Event&) = default;
};
SUPPORT_JSON_DECLARE(Event);

}  // namespace kivo
