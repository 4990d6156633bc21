// For tests only: a small interface with one method of each shape the transport carries, so that
// the transport's tests and helper programs serve and call something without naming a program of
// the system. What each method does is up to the exported object of the test.
#pragma once

#include <string_view>

#include "Platform/xpc/message.h"

namespace platform::xpc::testing {

inline constexpr std::string_view kEcho = "echo:withReply:";                // payload; data or message
inline constexpr std::string_view kHandOff = "handOff:withReply:";          // payload; data or message
inline constexpr std::string_view kAnswerTwice = "answerTwice:withReply:";  // payload; data or message
inline constexpr std::string_view kNeverAnswer = "neverAnswer:withReply:";  // payload; data or message
inline constexpr std::string_view kPing = "ping:";                          // no payload; boolean
inline constexpr std::string_view kProbe = "probe:";                        // no payload; optional data

inline const InterfaceDescription& sampleInterface() {
  static const InterfaceDescription interface {
    "SampleProtocol",
        {
            {std::string(kEcho), true, ReplyKind::dataOrMessage},
            {std::string(kHandOff), true, ReplyKind::dataOrMessage},
            {std::string(kAnswerTwice), true, ReplyKind::dataOrMessage},
            {std::string(kNeverAnswer), true, ReplyKind::dataOrMessage},
            {std::string(kPing), false, ReplyKind::boolean},
            {std::string(kProbe), false, ReplyKind::optionalData},
        },
  };
  return interface;
}

}  // namespace platform::xpc::testing
