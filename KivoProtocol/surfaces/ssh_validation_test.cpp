/*
 * Tables of inputs and expected results for the three validation functions, each run by a loop
 * that prints the input when a case fails. Accepted and refused values sit side by side to mark
 * where each rule's edge lies. The functions are static and keep nothing, so cases do not affect
 * one another and their order is free.
 */
#include "KivoProtocol/surfaces/ssh_validation.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(SSHValidation, TerminfoNames) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // The last case gives its length, 6, because a view made from the bare literal would stop at the
  // NUL and test the valid name "xterm".
  const Case cases[] = {
      {"xterm-256color", true},
      {"screen.xterm", true},
      {"rxvt+unicode", true},
      {"my_term-2", true},
      {"", false},
      {"xterm 256color", false},
      {" xterm", false},
      {"xterm ", false},
      {"xterm'", false},
      {"xterm/x", false},
      {"xterm;rm", false},
      {"t\u00e9rm", false},
      {"xterm-256color\n", false},
      {"xterm-256color\r\n", false},
      {"xterm-256color\u2028", false},
      {"xterm\nvt100", false},
      {std::string_view("xterm\0", 6), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SSHValidation::isValidTerminfoName(c.name), c.valid) << c.name;
}

TEST(SSHValidation, ModelEndpointAddresses) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"http://localhost:11434", true},
      {"https://127.0.0.1:8080/v1", true},
      {"HTTP://LOCALHOST:11434", true},
      {"  http://localhost:11434 ", true},
      {"http://localhost:11434\n", true},
      {"http://localhost", true},
      {"http://[::1]:11434", true},
      {"http://[::1]:11434/api/tags", true},
      {"http://localhost:65535", true},
      {"http://localhost:0", false},
      {"http://localhost:65536", false},
      {"ftp://localhost", false},
      {"http://192.168.1.10:11434", false},
      {"http://127.0.0.2:11434", false},
      {"http://example.com", false},
      {"http://kim@localhost:11434", false},
      {"http://:secret@localhost", false},
      {"http://@localhost", false},
      {"http://localhost:11434/api/tags?x=1", false},
      {"http://localhost:11434/?", false},
      {"http://localhost:11434/#top", false},
      {"http://localhost:11434/#", false},
      {"not a url", false},
      {"localhost:11434", false},
      {"", false},
      {"http://localhost:11434/{a,b}", false},
      {"http://localhost:11434/a[1]", false},
      {"http://localhost:11434/v1/models/\n/", false},
      {"http://localhost/x'y", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SSHValidation::isValidModelEndpointURL(c.text), c.valid) << c.text;
}

TEST(SSHValidation, ModelProbeAddresses) {
  struct Case {
    std::string_view provider;
    std::string_view base;
    std::optional<std::string> probe;
  };
  const Case cases[] = {
      {"ollama", "http://localhost:11434/", "http://localhost:11434/api/tags"},
      {"  Ollama ", "http://localhost:11434/", "http://localhost:11434/api/tags"},
      {"ollama", "http://localhost:11434/api/tags", "http://localhost:11434/api/tags"},
      {"ollama", "http://localhost:11434/API/TAGS/", "http://localhost:11434/API/TAGS"},
      {"openai", "http://127.0.0.1:8000", "http://127.0.0.1:8000/v1/models"},
      {"openai", "http://127.0.0.1:8000/v1/", "http://127.0.0.1:8000/v1/models"},
      {"openai", "http://127.0.0.1:8000/V1/MODELS", "http://127.0.0.1:8000/V1/MODELS"},
      {"openai", "http://127.0.0.1:8000/v1beta", "http://127.0.0.1:8000/v1beta/models"},
      {"openai", "http://127.0.0.1:8000/v1/x", "http://127.0.0.1:8000/v1/x/models"},
      {"lmstudio", " http://[::1]:1234// \n", "http://[::1]:1234/v1/models"},
      {"openai", "", std::nullopt},
      {"openai", " \t\n", std::nullopt},
      {"openai", "http://192.168.1.10:8000", std::nullopt},
      {"openai", "http://localhost:8000/?q=1", std::nullopt},
      {"openai", "http://localhost:8000/{a}", std::nullopt},
      // The line feed ends the address once the outer slash goes: the address checked and
      // returned is the trimmed one, so no line feed reaches the command.
      {"openai", "http://localhost:11434/v1/models/\n/", "http://localhost:11434/v1/models/"},
      {"ollama", "http://localhost:11434/api/tags/\r\n/", "http://localhost:11434/api/tags/"},
      {"openai", "http://localhost:11434/v1/models/\u2028", "http://localhost:11434/v1/models"},
  };
  for (const Case& c : cases) {
    // Made anew for each case; just the two fields that modelProbeURL reads are set.
    SSHHostProfile::ModelEndpoint endpoint;
    endpoint.providerID = c.provider;
    endpoint.baseURL = c.base;
    // An expected nullopt matches only an absent address; an empty string would fail the case.
    EXPECT_EQ(SSHValidation::modelProbeURL(endpoint), c.probe) << c.provider << " " << c.base;
  }
}

}  // namespace
}  // namespace kivo
