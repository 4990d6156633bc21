// Feeds arbitrary bytes to the desktop relay as guest console output and as standard input,
// split at a point the input chooses and cut into deliveries, with ticks in between: the relay
// must bound every buffer, never crash and never leak.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Brannic/workers/desktop/desktop_worker.h"
#include "Platform/vm/scripted_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = std::min<std::size_t>(bytes.size(), (std::size_t{data[0]} << 4) | (data[1] & 0x0F));
  const std::size_t delivery = std::size_t{1} + (data[1] >> 4) * 257;

  brannic::DesktopWorker::Environment environment;
  environment.backend = std::make_shared<platform::vm::ScriptedBackend>();
  environment.now = [] { return brannic::DesktopWorker::Clock::time_point{}; };
  environment.parentProcess = [] { return pid_t{1}; };
  std::size_t written = 0;
  environment.output = [&written](std::string_view line) { written += line.size(); };
  auto worker = brannic::DesktopWorker::make(environment);

  const std::string_view guest = bytes.substr(0, split);
  const std::string_view host = bytes.substr(split);
  worker->handleGuestOutput("KIVO_DESKTOP_READY\n");
  for (std::size_t at = 0; at < guest.size(); at += delivery) worker->handleGuestOutput(guest.substr(at, delivery));
  for (std::size_t at = 0; at < host.size(); at += delivery) {
    worker->handleHostInput(host.substr(at, delivery));
    worker->tick();
  }
  worker->handleHostInput("");
  worker->tick();
  return written > (std::size_t{1} << 40) ? 1 : 0;
}
