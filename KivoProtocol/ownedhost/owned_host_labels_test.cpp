/*
 * Checks the label constants at run time. It joins each direction's key label from its parts, puts
 * both beside the standalone labels in one table, and tests width, characters and uniqueness.
 * Hello and ready are both 29 bytes wide, so width alone could not tell them apart.
 */
#include "KivoProtocol/ownedhost/owned_host_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace kivo {
namespace {

TEST(OwnedHostLabelsTest, LabelsHaveTheirWidthsAreAsciiAndAllDiffer) {
  // Prefix 21, direction word 14 and suffix 3 give the 38 bytes expected in the table.
  const std::string keyClientToHost = std::string(ownedHostKeyLabelPrefix) + std::string(ownedHostKeyClientToHost) +
                                      std::string(ownedHostKeyLabelSuffix);
  const std::string keyHostToClient = std::string(ownedHostKeyLabelPrefix) + std::string(ownedHostKeyHostToClient) +
                                      std::string(ownedHostKeyLabelSuffix);
  const struct {
    std::string label;
    std::size_t width;
  } labels[] = {
      {std::string(ownedHostHelloLabel), 29},
      {std::string(ownedHostAuthLabel), 28},
      {std::string(ownedClientEnrollmentLabel), 36},
      {std::string(ownedHostReadyLabel), 29},
      {keyClientToHost, 38},
      {keyHostToClient, 38},
      {std::string(ownedClientIdentityLabel), 34},
  };
  std::set<std::string> distinct;
  for (const auto& l : labels) {
    EXPECT_EQ(l.label.size(), l.width) << l.label;
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    EXPECT_TRUE(std::all_of(l.label.begin(), l.label.end(), [](char c) { return c > 0x20 && c < 0x7F; })) << l.label;
    distinct.insert(l.label);
  }
  EXPECT_EQ(distinct.size(), std::size(labels));
  EXPECT_NE(ownedHostKeyClientToHost, ownedHostKeyHostToClient);
}

}  // namespace
}  // namespace kivo
