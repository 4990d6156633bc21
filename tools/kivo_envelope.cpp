// kivo-envelope: reads one wire message on standard input, decodes it the way the peer transport
// does (an intent, event or state envelope, chosen by its top-level "kind", with its payload read
// in full) and writes it back in canonical wire form on standard output. Bad input: one line on
// standard error naming the coding path of the fault, and exit status 1.
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>

#include "KivoProtocol/wire/wire_envelope.h"
#include "Platform/process/hand_start.h"
#include "Platform/process/program_version.h"

namespace {

// Larger inputs are refused rather than buffered without bound.
constexpr std::size_t kMaxInputBytes = 64u << 20;

constexpr int kExitUsage = 64;

int fail(const std::string& message, int status = 1) {
  std::cerr << "kivo-envelope: " << message << '\n';
  return status;
}

// Standard output written whole and closed, or status 1.
int finished() {
  std::cout.flush();
  if (!std::cout || std::fclose(stdout) != 0) return fail("cannot write standard output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string arg = argv[1];
    if (argc == 2 && (arg == "-h" || arg == "--help")) {
      std::cout << "usage: kivo-envelope < message.json\n"
                   "       kivo-envelope --help | --version\n\n"
                   "Reads one wire message (intent, event or state envelope) on standard input and writes\n"
                   "it back in canonical wire form. Exit status: 0 written, 1 the message is refused (the\n"
                   "reason on standard error) or cannot be read or written, 64 usage.\n";
      return finished();
    }
    if (argc == 2 && arg == "--version") {
      std::cout << platform::process::versionLine("kivo-envelope") << '\n';
      return finished();
    }
    const bool ownWord = arg == "-h" || arg == "--help" || arg == "--version";
    return fail(platform::process::refusedArgument(argv[ownWord ? 2 : 1]) +
                    " (the envelope is read from standard input; see kivo-envelope --help)",
                kExitUsage);
  }
  std::string input;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (input.size() + n > kMaxInputBytes) {
      return fail("input exceeds " + std::to_string(kMaxInputBytes) + " bytes");
    }
    input.append(buffer, n);
  }
  if (std::ferror(stdin)) return fail("cannot read standard input");
  try {
    const auto envelope = kivo::decodeWire<kivo::WireEnvelope>(input);
    std::cout << kivo::encodeWire(envelope) << '\n';
  } catch (const std::exception& e) {
    return fail(std::string("invalid envelope: ") + e.what());
  }
  return finished();
}
