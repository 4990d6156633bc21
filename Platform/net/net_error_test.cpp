/*
 * Checks that a NetError keeps its type, code and sentence when thrown and caught through its base
 * class.
 */
#include "Platform/net/net_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <type_traits>

namespace platform::net {
namespace {

static_assert(std::is_base_of_v<std::exception, NetError>);
// Copying an exception must not itself throw while it is being handled.
static_assert(std::is_nothrow_copy_constructible_v<NetError>);

TEST(NetError, IsCaughtAsAStandardExceptionWithItsSentence) {
  const std::exception_ptr thrown = std::make_exception_ptr(NetError(ECONNREFUSED));
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Connection refused");
    // Caught by reference, so the object is not sliced and the cast still reaches the code.
    const auto* net = dynamic_cast<const NetError*>(&error);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->code, ECONNREFUSED);
    EXPECT_EQ(*net, NetError(ECONNREFUSED));
    EXPECT_FALSE(*net == NetError(ECANCELED));
  }
  // No errno has this value, so the fallback text is used.
  EXPECT_STREQ(NetError(100'000).what(), "Unknown error");
  EXPECT_EQ(NetError().code, 0);
  EXPECT_EQ(NetError(EPIPE).description(), "Broken pipe");
}

}  // namespace
}  // namespace platform::net
