/*
 * Checks calling order, token handling and changes made to the list from inside a running
 * observer. Calls happen synchronously within post(), so each test compares its record right after
 * posting. Most tests use a local center; the shared one is touched only where its identity
 * matters.
 */
#include "Platform/defaults/notification_center.h"

#include <gtest/gtest.h>

namespace platform::defaults {
namespace {

TEST(NotificationCenter, ObserversOfTheNameAreCalledInOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  const auto first =
      center.addObserver("changed", [&](std::string_view name) { calls.push_back("1:" + std::string(name)); });
  const auto second = center.addObserver("changed", [&](std::string_view) { calls.push_back("2"); });
  const auto other = center.addObserver("other", [&](std::string_view) { calls.push_back("other"); });
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_NE(second, other);

  center.post("changed");
  EXPECT_EQ(calls, (std::vector<std::string>{"1:changed", "2"}));
  calls.clear();
  center.removeObserver(first);
  center.removeObserver(first);  // twice is harmless
  center.post("changed");
  center.post("nobody");
  EXPECT_EQ(calls, std::vector<std::string>{"2"});
}

TEST(NotificationCenter, ObserversMayChangeTheCenterWhileCalled) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Declared ahead of the first observer, which captures it by reference and so sees the token
  // assigned later, before the post.
  NotificationCenter::Token second = 0;
  center.addObserver("n", [&](std::string_view) {
    calls.push_back("first");
    center.removeObserver(second);  // removed before its turn in this post
    // The running post has already copied its targets, so this observer is not called by it.
    center.addObserver("n", [&](std::string_view) { calls.push_back("added"); });
  });
  second = center.addObserver("n", [&](std::string_view) { calls.push_back("second"); });
  center.post("n");
  EXPECT_EQ(calls, std::vector<std::string>{"first"});

  calls.clear();
  NotificationCenter selfRemoving;
  NotificationCenter::Token token = 0;
  // The lambda reads token only when called, after the assignment has finished. The second post
  // then finds no registration, leaving a single "once".
  token = selfRemoving.addObserver("n", [&](std::string_view) {
    calls.push_back("once");
    selfRemoving.removeObserver(token);
  });
  selfRemoving.post("n");
  selfRemoving.post("n");
  EXPECT_EQ(calls, std::vector<std::string>{"once"});
}

TEST(NotificationCenter, DefaultCenterIsOnePerProcess) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  int calls = 0;
  const auto token = NotificationCenter::defaultCenter().addObserver("KivoAuthorizationProfileStore.didChange",
                                                                     [&](std::string_view) { ++calls; });
  NotificationCenter::defaultCenter().post("KivoAuthorizationProfileStore.didChange");
  // The default center outlives this test, so an observer left in it would keep a reference to the
  // dead local calls.
  NotificationCenter::defaultCenter().removeObserver(token);
  NotificationCenter::defaultCenter().post("KivoAuthorizationProfileStore.didChange");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform::defaults
