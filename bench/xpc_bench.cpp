// Round trips over the inter-process call layer against a bare Unix-socket echo of the same
// bytes, in the same run: a `ping:` (no payload, a boolean reply) and a call carrying 1 MB
// that the service answers with the same 1 MB. Both sides run in this process on a connected
// socket pair, the service on its own serving thread as in a real service, its frames and calls
// counted in a serving budget as the listener counts them; the peer check happens once per
// connection and is not part of a call. Prints call/bare-echo time ratios.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KivoProtocol/runner/runner_service.h"
#include "Platform/xpc/call_server.h"
#include "Platform/xpc/connection.h"
#include "Platform/xpc/message.h"
#include "Platform/xpc/serve_budget.h"
#include "bench/support/timings.h"

namespace bench {

namespace xpc = platform::xpc;

constexpr std::size_t kLargePayload = 1 << 20;

class EchoService : public kivo::runner::OstrelXPCProtocol {
 public:
  void executeApprovedActionPlan(xpc::Bytes payload, DataReply reply) override {
    reply(std::move(payload), std::nullopt);
  }
  void executeWorkspaceMutation(xpc::Bytes payload, DataReply reply) override {
    reply(std::move(payload), std::nullopt);
  }
  void cancelWorkspaceMutation(xpc::Bytes payload, DataReply reply) override {
    reply(std::move(payload), std::nullopt);
  }
  void cancelApprovedActionPlan(xpc::Bytes payload, DataReply reply) override {
    reply(std::move(payload), std::nullopt);
  }
  void ping(BoolReply reply) override { reply(true); }
  void probeCodexRuntime(OptionalDataReply reply) override { reply(std::nullopt); }
};

// A served connection over a socket pair, torn down at the end of the benchmark.
class ServedConnection {
 public:
  ServedConnection() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    writer_ = std::make_shared<xpc::detail::ConnectionWriter>(ends[0]);
    server_ = std::thread([writer = writer_, service = service_, budget = budget_] {
      std::optional<xpc::ServeBudget::Ticket> ticket = budget->admit(writer, ::getpid());
      if (!ticket) std::abort();
      xpc::serveCalls(writer, kivo::runner::ostrelXPCInterface(), *service, {}, &*ticket);
    });
    client_ = xpc::Connection::adopt(platform::fs::UniqueFd(ends[1]));
  }
  ~ServedConnection() {
    client_.reset();
    writer_->close();
    server_.join();
  }
  xpc::Connection& client() { return *client_; }

 private:
  std::shared_ptr<EchoService> service_ = std::make_shared<EchoService>();
  std::shared_ptr<xpc::ServeBudget> budget_ = std::make_shared<xpc::ServeBudget>();
  std::shared_ptr<xpc::detail::ConnectionWriter> writer_;
  std::thread server_;
  std::unique_ptr<xpc::Connection> client_;
};

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t length) {
  while (length > 0) {
    ssize_t got = ::recv(fd, data, length, 0);
    if (got <= 0) return false;
    data += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// The baseline: a thread that reads a length-prefixed message and writes it back unchanged.
class BareEcho {
 public:
  BareEcho() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    client_ = ends[1];
    server_ = std::thread([fd = ends[0]] {
      std::vector<char> buffer;
      for (;;) {
        std::uint32_t length = 0;
        if (!readAll(fd, reinterpret_cast<char*>(&length), sizeof length)) break;
        buffer.resize(length);
        if (!readAll(fd, buffer.data(), length)) break;
        if (!writeAll(fd, reinterpret_cast<char*>(&length), sizeof length) || !writeAll(fd, buffer.data(), length))
          break;
      }
      ::close(fd);
    });
  }
  ~BareEcho() {
    ::shutdown(client_, SHUT_RDWR);
    server_.join();
    ::close(client_);
  }
  // One round trip of `message`; the reply lands in `reply`.
  bool roundTrip(const std::string& message, std::vector<char>& reply) {
    auto length = static_cast<std::uint32_t>(message.size());
    if (!writeAll(client_, reinterpret_cast<char*>(&length), sizeof length) ||
        !writeAll(client_, message.data(), length)) {
      return false;
    }
    if (!readAll(client_, reinterpret_cast<char*>(&length), sizeof length)) return false;
    reply.resize(length);
    return readAll(client_, reply.data(), length);
  }

 private:
  int client_ = -1;
  std::thread server_;
};

// The bytes the call layer puts on the wire for one call, so the echo moves as many.
std::string callFrameBytes(std::string_view method, const xpc::Bytes* payload) {
  std::string frame =
      xpc::framePrefix(xpc::encodeCallHeader(1, method, payload != nullptr), payload ? payload->size() : 0);
  if (payload) frame.append(payload->view());
  return frame;
}

void BM_CallPing(benchmark::State& state) {
  ServedConnection served;
  for (auto _ : state) {
    xpc::Result<xpc::Reply> reply = served.client().sendSync(kivo::runner::kPing, nullptr);
    if (!reply || !reply->value) state.SkipWithError("ping failed");
  }
}
BENCHMARK(BM_CallPing)->UseRealTime();

void BM_BareEchoPing(benchmark::State& state) {
  BareEcho echo;
  std::string message = callFrameBytes(kivo::runner::kPing, nullptr);
  std::vector<char> reply;
  for (auto _ : state) {
    if (!echo.roundTrip(message, reply)) state.SkipWithError("echo failed");
  }
}
BENCHMARK(BM_BareEchoPing)->UseRealTime();

void BM_CallPayload1MB(benchmark::State& state) {
  ServedConnection served;
  xpc::Bytes payload(kLargePayload, 'x');
  for (auto _ : state) {
    xpc::Result<xpc::Reply> reply = served.client().sendSync(kivo::runner::kExecuteWorkspaceMutation, &payload);
    if (!reply || !reply->data || reply->data->size() != kLargePayload) state.SkipWithError("call failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargePayload * 2));
}
BENCHMARK(BM_CallPayload1MB)->UseRealTime();

void BM_BareEchoPayload1MB(benchmark::State& state) {
  BareEcho echo;
  xpc::Bytes payload(kLargePayload, 'x');
  std::string message = callFrameBytes(kivo::runner::kExecuteWorkspaceMutation, &payload);
  std::vector<char> reply;
  for (auto _ : state) {
    if (!echo.roundTrip(message, reply)) state.SkipWithError("echo failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargePayload * 2));
}
BENCHMARK(BM_BareEchoPayload1MB)->UseRealTime();

}  // namespace bench

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
    timings.printRatio("ping", "BM_CallPing/real_time", "BM_BareEchoPing/real_time", "call/bare-echo");
    timings.printRatio("1 MB payload", "BM_CallPayload1MB/real_time", "BM_BareEchoPayload1MB/real_time",
                       "call/bare-echo");
  });
}
