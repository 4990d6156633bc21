#include "Platform/net/tcp_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Platform/fs/unique_fd.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// Connections waiting in the backlog do not hold the queue until all are taken: work posted
// while the first is handed over runs before the last is.
TEST(TcpListener, WorkPostedMeanwhileRunsBeforeAFullBacklogIsTaken) {
  constexpr int waiting = 64;
  auto made = TcpListener::make(0, TcpOptions{}, "127.0.0.1");
  ASSERT_TRUE(made.ok());
  std::shared_ptr<TcpListener> listener = *made;
  std::vector<fs::UniqueFd> dialers;
  for (int i = 0; i < waiting; ++i) {
    fs::UniqueFd dialer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(dialer.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    dialers.push_back(std::move(dialer));
  }

  dispatch::Queue queue = dispatch::makeSerialQueue("test.listener");
  std::mutex mutex;
  std::condition_variable changed;
  int taken = 0;
  int takenWhenPostedWorkRan = -1;
  std::vector<std::shared_ptr<TcpConnection>> connections;
  listener->setNewConnectionHandler([&](std::shared_ptr<TcpConnection> connection) {
    std::lock_guard lock(mutex);
    connections.push_back(std::move(connection));
    if (++taken == 1) {
      queue.async([&] {
        std::lock_guard inner(mutex);
        takenWhenPostedWorkRan = taken;
        changed.notify_all();
      });
    }
    changed.notify_all();
  });
  listener->start(queue);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return taken == waiting && takenWhenPostedWorkRan >= 0; }));
  }
  EXPECT_LT(takenWhenPostedWorkRan, waiting);
  listener->cancel();
  queue.sync([&] {
    for (const auto& connection : connections) connection->cancel();
  });
  queue.sync([] {});
}

}  // namespace
}  // namespace platform::net
