// Test client standing in for the host application: connects to the runner service and works
// through its arguments in order, keeping the one connection open throughout:
//   --call <method> <payload file, or "-" for none>   one call; one JSON line on stdout
//   --pipeline <method> <payload file> <count>         the same call sent <count> times without
//                                                      waiting for replies, then every reply
//                                                      awaited; one JSON line per reply, in the
//                                                      order the replies arrive
//   --touch <file>                                      creates the file
//   --await <file>                                      waits (up to a minute) until the file exists
// Each line is {"method":...,"failure":<transport error code>} or
// {"method":...,"data":<base64 or null>,"message":<text or null>,"value":<bool>}.
// Exit status: 0 every call answered, 3 the connection was refused or closed, 4 any other
// failure, 2 usage.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "KivoProtocol/runner/runner_service.h"
#include "Platform/xpc/connection.h"
#include "Support/json/value.h"

namespace xpc = platform::xpc;
namespace json = support::json;

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::optional<xpc::Bytes> readPayload(const std::string& path) {
  if (path == "-") return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return xpc::Bytes::fromString(std::string(std::istreambuf_iterator<char>(in), {}));
}

void printLine(const json::Value& line) {
  std::printf("%s\n", json::serialize(line).c_str());
  std::fflush(stdout);
}

json::Value answerLine(const std::string& method, const xpc::Result<xpc::Reply>& reply) {
  json::Value line(json::Value::Object{{"method", json::Value(method)}});
  if (!reply) {
    line.set("failure", json::Value(std::string(xpc::errorCode(reply.error()))));
    return line;
  }
  line.set("data", reply->data ? json::Value(support::base64Encode(*reply->data)) : json::Value());
  line.set("message", reply->message ? json::Value(*reply->message) : json::Value());
  line.set("value", json::Value(reply->value));
  return line;
}

// Sends `count` calls of `method` carrying `payload` back to back and waits for every reply;
// false when any call failed in transport.
bool pipeline(xpc::Connection& connection, const std::string& method, const xpc::Bytes& payload, int count) {
  std::mutex mutex;
  std::condition_variable answered;
  int replies = 0;
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    connection.send(method, &payload, [&](xpc::Result<xpc::Reply> reply) {
      printLine(answerLine(method, reply));
      std::lock_guard lock(mutex);
      failed = failed || !reply;
      ++replies;
      answered.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  answered.wait(lock, [&] { return replies == count; });
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  // A hung service ends the client, not the test run; the bound leaves room for the slowest
  // test, forty large calls in turn under AddressSanitizer on a loaded machine.
  ::alarm(540);
  std::string service = "com.velmora.korvane.ostrel", runtimeDirectory;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    const std::string option = argv[first];
    if (option == "--service") {
      service = argv[first + 1];
    } else if (option == "--runtime-dir") {
      runtimeDirectory = argv[first + 1];
    } else {
      break;
    }
  }
  auto endpoint = xpc::ServiceEndpoint::forService(service, runtimeDirectory);
  if (!endpoint) return 4;
  auto connection = xpc::Connection::connect(*endpoint);
  if (!connection) return connection.error() == xpc::XPCError::connectionInvalid ? 3 : 4;

  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--touch" && i + 1 < argc) {
      std::ofstream(argv[++i]) << "";
    } else if (option == "--await" && i + 1 < argc) {
      const std::string path = argv[++i];
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!exists(path)) return 4;
    } else if (option == "--call" && i + 2 < argc) {
      const std::string method = argv[++i];
      const std::optional<xpc::Bytes> payload = readPayload(argv[++i]);
      xpc::Result<xpc::Reply> reply = (*connection)->sendSync(method, payload ? &*payload : nullptr);
      printLine(answerLine(method, reply));
      if (!reply) return reply.error() == xpc::XPCError::connectionInvalid ? 3 : 4;
    } else if (option == "--pipeline" && i + 3 < argc) {
      const std::string method = argv[++i];
      const std::optional<xpc::Bytes> payload = readPayload(argv[++i]);
      const int count = std::atoi(argv[++i]);
      if (!payload || count <= 0) return 2;
      if (!pipeline(**connection, method, *payload, count)) return (*connection)->isValid() ? 4 : 3;
    } else {
      return 2;
    }
  }
  return 0;
}
