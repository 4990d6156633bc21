// How one chat request to the assistant is progressing, as companions see it. The constructor
// cuts each bounded text to its limit in user-perceived characters, never splitting one;
// decoding keeps texts whole. Plain keyed JSON.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoAutonomyChatRequest {
  SUPPORT_JSON_NESTED_STRING_ENUM(Status, (accepted, "accepted"), (streaming, "streaming"), (completed, "completed"),
                                  (failed, "failed"));

  static constexpr std::size_t maxRequestIDLength = 128;
  static constexpr std::size_t maxReplyPreviewLength = 16'000;
  static constexpr std::size_t maxReplyTextLength = 64'000;
  static constexpr std::size_t maxReplyEntryIDLength = 128;
  static constexpr std::size_t maxReplyProviderLength = 120;
  static constexpr std::size_t maxErrorLength = 1'000;

  std::string requestID{};
  std::string sourceSurface{};  // the producer's wording, never cut
  Status status = Status::accepted;
  std::optional<std::string> replyPreview{};
  std::optional<std::string> replyText{};
  std::optional<std::string> replyEntryID{};
  std::optional<std::string> replyProvider{};
  std::optional<std::string> error{};
  support::Date updatedAt{};

  KivoAutonomyChatRequest() = default;
  KivoAutonomyChatRequest(std::string requestID, std::string sourceSurface, Status status,
                          std::optional<std::string> replyPreview, std::optional<std::string> replyText,
                          std::optional<std::string> replyEntryID, std::optional<std::string> replyProvider,
                          std::optional<std::string> error, support::Date updatedAt);

  const std::string& id() const { return requestID; }

  friend bool operator==(const KivoAutonomyChatRequest&, const KivoAutonomyChatRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyChatRequest, (),
                      (requestID, sourceSurface, status, replyPreview, replyText, replyEntryID, replyProvider, error,
                       updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyChatRequest);

}  // namespace kivo
