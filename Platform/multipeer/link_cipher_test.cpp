/*
 * Runs both ends of a link handshake in memory and checks what the resulting ciphers accept and
 * refuse. The tests hand encoded hellos and sealed frames straight from one end to the other, so
 * no socket is involved. Frames must be opened in the order they were sealed, because each end
 * counts them for itself. A test that breaks this order needs a fresh LinkPair, since an end that
 * failed once opens nothing more.
 */
#include "Platform/multipeer/link_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::multipeer {
namespace {

support::Bytes archiveOf(const char* name) { return MCPeerID(name).archive().value(); }

// Members are initialised in declaration order: both handshakes exist before either hello is
// encoded, and the two seenBy hellos are constructed before complete() fills them. Moved below the
// ciphers, they would be written to before their construction.
struct LinkPair {
  LinkHandshake dialerSide{archiveOf("Dialer")};
  LinkHandshake listenerSide{archiveOf("Listener")};
  LinkHello seenByDialer;
  LinkHello seenByListener;
  std::optional<LinkCipher> dialer =
      dialerSide.complete(listenerSide.hello().encode(), LinkRole::dialer, &seenByDialer);
  std::optional<LinkCipher> listener =
      listenerSide.complete(dialerSide.hello().encode(), LinkRole::listener, &seenByListener);
};

const support::Bytes secret = support::Bytes::fromString("the known plaintext of the relay test");

TEST(LinkCipher, BothSidesDeriveKeysAndLearnTheOtherPeer) {
  LinkPair pair;
  ASSERT_TRUE(pair.dialer && pair.listener);
  EXPECT_EQ(pair.seenByDialer.peerArchive, pair.listenerSide.hello().peerArchive);
  EXPECT_EQ(MCPeerID::unarchive(pair.seenByListener.peerArchive)->displayName(), "Dialer");
  for (int round = 0; round < 3; ++round) {
    const support::Bytes there = pair.dialer->seal(secret);
    EXPECT_EQ(pair.listener->open(there), secret);
    const support::Bytes back = pair.listener->seal(secret);
    EXPECT_EQ(pair.dialer->open(back), secret);
  }
}

TEST(LinkCipher, ARelaySeesNoPlaintextAndSameTextSealsDifferently) {
  LinkPair pair;
  const support::Bytes first = pair.dialer->seal(secret);
  const support::Bytes second = pair.dialer->seal(secret);
  EXPECT_NE(first, second);
  for (const support::Bytes* frame : {&first, &second}) {
    // Searching for just the first 8 bytes also catches a frame that shows only part of the text.
    EXPECT_EQ(std::search(frame->begin(), frame->end(), secret.begin(), secret.begin() + 8), frame->end());
  }
}

TEST(LinkCipher, TamperedReplayedOrReflectedFramesCloseTheLink) {
  enum class Attack { flipByte, replay, reflect, reorder };
  for (Attack attack : {Attack::flipByte, Attack::replay, Attack::reflect, Attack::reorder}) {
    LinkPair pair;
    const support::Bytes first = pair.dialer->seal(secret);
    const support::Bytes second = pair.dialer->seal(secret);
    bool opened = true;
    switch (attack) {
      case Attack::flipByte: {
        support::Bytes flipped = first;
        flipped[flipped.size() / 2] ^= 0x01;
        opened = pair.listener->open(flipped).has_value();
        break;
      }
      case Attack::replay:
        ASSERT_TRUE(pair.listener->open(first));
        opened = pair.listener->open(first).has_value();
        break;
      case Attack::reflect: opened = pair.dialer->open(first).has_value(); break;
      // The listener still expects sequence 0, while this frame was sealed with 1.
      case Attack::reorder: opened = pair.listener->open(second).has_value(); break;
    }
    EXPECT_FALSE(opened) << static_cast<int>(attack);
    // Once a frame failed, the side that saw it opens nothing more.
    if (attack == Attack::reflect) {
      EXPECT_FALSE(pair.dialer->open(pair.listener->seal(secret)));
    } else {
      // This is the frame the listener would expect next: after the replay case it has opened the
      // first, so the second is due; otherwise the first still is. Only the earlier failure can
      // make it refuse.
      EXPECT_FALSE(pair.listener->open(attack == Attack::replay ? second : first));
    }
  }
}

TEST(LinkCipher, AHelloThatDoesNotDecodeGivesNoCipher) {
  LinkHandshake mine(archiveOf("Me"));
  const support::Bytes good = LinkHandshake(archiveOf("You")).hello().encode();
  support::Bytes badArchive = good;
  // The 32-byte key and 32-byte nonce come first, so byte 64 is where the archive begins.
  badArchive[64] = 'X';
  support::Bytes trailing = good;
  trailing.push_back(0);
  const support::Bytes cases[] = {support::Bytes{}, support::Bytes(good.begin(), good.begin() + 64), badArchive,
                                  trailing};
  for (const support::Bytes& hello : cases) EXPECT_FALSE(mine.complete(hello, LinkRole::dialer));
  // A small-order key (all zeros) yields no usable secret.
  support::Bytes zeroKey = good;
  std::fill(zeroKey.begin(), zeroKey.begin() + 32, 0);
  EXPECT_FALSE(mine.complete(zeroKey, LinkRole::listener));
  // The unchanged hello is accepted by the same handshake, so the refusals above come from the
  // changes made to it.
  EXPECT_TRUE(mine.complete(good, LinkRole::listener));
}

}  // namespace
}  // namespace platform::multipeer
