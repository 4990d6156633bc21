// Puts arbitrary bytes where the safety state file lives and has the store read it, consume a
// nonce and read it again, as the runner service does on every proof. A damaged file must never
// crash the store, and once the store has written, the state it reads back is its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "KivoProtocol/operator_storage/safety_state_store.h"
#include "Platform/defaults/user_defaults.h"
#include "Support/uuid/uuid.h"

namespace {

// One scratch directory for the whole run, removed when the fuzzer exits.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/safety-state-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::filesystem::path& scratch() {
  static const Scratch directory;
  return directory.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path state = scratch() / ".automation-safety-state-v1.json";
  {
    std::ofstream file(state, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::filesystem::remove(scratch() / "defaults.json");
  platform::defaults::UserDefaults defaults((scratch() / "defaults.json").string());
  kivo::operator_storage::AutomationSafetyStateStore store(defaults, state);
  const auto read = store.currentApprovalSessionEpoch();
  if (!read) return 0;
  const support::Date expiry = support::Date::now().addingTimeInterval(60);
  const auto consumed = store.consumeApprovalNonce(support::Uuid::random(), read->epoch, expiry);
  const auto after = store.currentApprovalSessionEpoch();
  if (consumed && consumed->saved && (!after || after->epoch != read->epoch)) __builtin_trap();
  return 0;
}
