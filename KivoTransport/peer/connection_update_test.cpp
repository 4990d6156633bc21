/*
 * Pins down the text forms and equality of connection updates, and the sentences and equality of
 * transport errors. Raw values are checked in both directions from one table, and equality by
 * changing one field or id at a time.
 */
#include "KivoTransport/peer/connection_update.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace kivo::transport {
namespace {

using Status = KivoConnectionUpdate::Status;
using Transport = KivoConnectionUpdate::Transport;

// Each text is tried against both enums, so a status name must not pass as a transport or the
// other way round.
TEST(KivoConnectionUpdate, RawValuesAreMatchedExactly) {
  struct Row {
    std::string raw;
    std::optional<Status> status;
    std::optional<Transport> transport;
  };
  // The last four rows must match nothing: changed letter case, a trailing space and empty text
  // are not trimmed or folded.
  const Row rows[] = {
      {"disconnected", Status::disconnected, std::nullopt},
      {"connecting", Status::connecting, std::nullopt},
      {"connected", Status::connected, std::nullopt},
      {"local", std::nullopt, Transport::local},
      {"remote", std::nullopt, Transport::remote},
      {"Connected", std::nullopt, std::nullopt},
      {"REMOTE", std::nullopt, std::nullopt},
      {"connected ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(connectionStatus(row.raw), row.status);
    EXPECT_EQ(connectionTransport(row.raw), row.transport);
    // Only texts that name a case can be turned back, so the round trip is skipped for the rest.
    if (row.status) {
      EXPECT_EQ(rawValue(*row.status), row.raw);
    }
    if (row.transport) {
      EXPECT_EQ(rawValue(*row.transport), row.raw);
    }
  }
  // Needs a std::hash for the nested enum; three entries show that the cases stay distinct.
  const std::unordered_set<Status> statuses = {Status::disconnected, Status::connecting, Status::connected};
  EXPECT_EQ(statuses.size(), 3u);
}

// Each unequal value differs from `base` in one field only, so a comparison that forgot that field
// would fail. Names are compared with letter case.
TEST(KivoConnectionUpdate, EqualOnlyWhenEveryFieldIs) {
  const KivoConnectionUpdate base{Status::connected, "Ada's iPhone", Transport::local};
  EXPECT_EQ(base, (KivoConnectionUpdate{Status::connected, "Ada's iPhone", Transport::local}));
  EXPECT_NE(base, (KivoConnectionUpdate{Status::connected, "Ada's iPhone", Transport::remote}));
  EXPECT_NE(base, (KivoConnectionUpdate{Status::connecting, "Ada's iPhone", Transport::local}));
  EXPECT_NE(base, (KivoConnectionUpdate{Status::connected, "ada's iphone", Transport::local}));
}

TEST(KivoTransportError, SentencesAndEquality) {
  const support::Uuid a = support::Uuid::random();
  const support::Uuid b = support::Uuid::random();
  const KivoTransportError noRecipient = KivoTransportError::noRecipient();
  const KivoTransportError mismatch = KivoTransportError::invalidIntentIdentity(a, b);

  EXPECT_EQ(noRecipient.errorDescription(), "Your Mac isn't connected, so the message didn't send.");
  EXPECT_STREQ(noRecipient.what(), "Your Mac isn't connected, so the message didn't send.");
  EXPECT_EQ(mismatch.errorDescription(), "That reply belongs to a different request, so it wasn't attached.");
  // The ids are for code to read, so the sentence shown to the user must contain neither.
  const std::string sentence(mismatch.errorDescription());
  EXPECT_EQ(sentence.find(a.string()), std::string::npos);
  EXPECT_EQ(sentence.find(b.string()), std::string::npos);
  EXPECT_EQ(mismatch.expected(), a);
  EXPECT_EQ(mismatch.actual(), b);

  EXPECT_EQ(noRecipient, KivoTransportError::noRecipient());
  EXPECT_EQ(mismatch, KivoTransportError::invalidIntentIdentity(a, b));
  // Swapped ids are a different error, because expected and actual are compared separately.
  EXPECT_NE(mismatch, KivoTransportError::invalidIntentIdentity(b, a));
  EXPECT_NE(mismatch, KivoTransportError::invalidIntentIdentity(a, a));
  EXPECT_NE(mismatch, noRecipient);
  // Both errors hold default ids here, so only the case tells them apart.
  EXPECT_NE(KivoTransportError::invalidIntentIdentity({}, {}), noRecipient);
}

}  // namespace
}  // namespace kivo::transport
