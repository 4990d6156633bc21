// The guest's init process. It brings up the one virtio console, announces that it is ready,
// reads the host's single request line, checks it (token form, installed language, source
// hash), runs the source with its interpreter as an unprivileged user, reports the exit
// status and both outputs in one result line (or refuses with one rejection line), and then
// waits for the host to stop the machine. A failure before the console exists powers the
// machine off, which the host sees as the guest stopping by itself.
//
// Console bytes are exact: the console is held open in raw mode (no echo, no CR/LF mapping)
// and every line the supervisor writes ends in a bare LF.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Runs one untrusted program per boot and reports what it did. main() moves strictly forward:
// bring-up, ready marker, one request line, one reply, then waiting. The line read by
// readRequestLine() becomes a Request in parseRequest(), runTask() turns that into a TaskOutcome,
// and resultLine() encodes it for the console. Nothing is written to disk or started before all
// fields have passed their checks. The supervisor stays root on a single thread and gives up
// privileges only in the forked child, and several steps depend on it being pid 1.
constexpr std::string_view kConsolePath = "/dev/hvc0";
constexpr std::string_view kModuleList = "/etc/kivo-guest/modules";
constexpr std::string_view kTaskDirectory = "/tmp/kivo-task";
constexpr std::string_view kReadyMarker = "\nKIVO_READY_V2\n";
constexpr uid_t kTaskUser = 65534;  // nobody
constexpr gid_t kTaskGroup = 65534;

constexpr std::size_t kMaximumSourceBytes = 512'000;
// The length of a token in the 8-4-4-4-12 form with its four hyphens, 32 hex digits in all.
constexpr std::size_t kTokenBytes = 36;
// token, language, hash and the base64 of the largest source, with their separators and LF.
constexpr std::size_t kMaximumRequestBytes = kTokenBytes + 1 + 7 + 1 + 64 + 1 + (kMaximumSourceBytes + 2) / 3 * 4 + 1;
// The largest console budget is 1 MiB; more raw output than this can never fit it once encoded,
// so capturing more would only cost guest memory. One byte beyond keeps an overflow visible.
constexpr std::size_t kOutputCaptureBytes = 1'048'576 / 4 * 3 + 1;
constexpr int kConsoleWaitMilliseconds = 30'000;

struct Language {
  // word is matched against the request, while interpreter stays a plain C string because access()
  // and execve() need a terminated path.
  std::string_view word;
  const char* interpreter;
};
// Static storage matters here: installedLanguage() hands out pointers into this table and a
// Request keeps one.
constexpr std::array<Language, 3> kLanguages{{
    {"sh", "/bin/sh"},
    {"python3", "/usr/bin/python3"},
    {"node", "/usr/bin/node"},
}};

// ---------------------------------------------------------------------------------------------
// SHA-256 (FIPS 180-4), lower-case hex.

class Sha256 {
 public:
  void update(const std::uint8_t* data, std::size_t size) {
    // Bytes gather in block_ and are compressed whenever 64 are there, so input may arrive in
    // pieces of any size and used_ is below 64 between calls.
    for (std::size_t i = 0; i < size; ++i) {
      block_[used_++] = data[i];
      if (used_ == 64) {
        compress();
        used_ = 0;
      }
    }
    length_ += size;
  }

  std::string hexDigest() {
    // The message length is taken before padding, because the padding also goes through update()
    // and raises length_. The digest consumes the state, so an object serves for one hexDigest()
    // call.
    const std::uint64_t bits = length_ * 8;
    // Padding is one 0x80 byte, zeros up to position 56 and the length in the last 8 bytes. For a
    // 3 byte message that is 1 + 52 + 8 bytes, filling one block. If the 0x80 lands beyond
    // position 55, the zeros run through the block's end into a further one.
    const std::uint8_t pad = 0x80;
    update(&pad, 1);
    const std::uint8_t zero = 0;
    while (used_ != 56) update(&zero, 1);
    for (int shift = 56; shift >= 0; shift -= 8) {
      const auto byte = static_cast<std::uint8_t>(bits >> shift);
      update(&byte, 1);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint32_t word : state_) {
      for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(digits[(word >> shift) & 0xf]);
    }
    return hex;
  }

 private:
  // n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the callers use
  // 2 to 25.
  static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Words are assembled high byte first by shifting, which gives the same result on any
      // processor byte order.
      w[i] = std::uint32_t{block_[4 * i]} << 24 | std::uint32_t{block_[4 * i + 1]} << 16 |
             std::uint32_t{block_[4 * i + 2]} << 8 | std::uint32_t{block_[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the previous state rather than replacing it, which chains the
    // blocks together. The sums wrap modulo 2^32, as the algorithm requires.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Standard base64 with "=" padding; decoding refuses anything else.

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends to the caller's line directly. Empty input adds nothing, so an output that stayed empty
// becomes an empty field. The casts to uint8_t keep bytes from 0x80 up from being sign-extended
// into their neighbours.
void base64Append(const std::string& bytes, std::string& out) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16 |
                            std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    const std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16 |
                            std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Padding is recognised only at the end of the last group. A "=" anywhere else reaches
    // base64Value(), which returns -1 and refuses the text.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int j = 0; j < 4; ++j) {
      const int digit = j >= 4 - padding ? 0 : base64Value(text[i + j]);
      if (digit < 0) return std::nullopt;
      v = v << 6 | static_cast<std::uint32_t>(digit);
    }
    // Bits that padding leaves over must be zero, so a byte string has exactly one accepted
    // spelling. "TQ==" gives 0x4D0000 and decodes to one byte; "TR==" gives 0x4D1000 and is
    // refused.
    if ((padding == 1 && (v & 0xff) != 0) || (padding == 2 && (v & 0xffff) != 0)) return std::nullopt;
    bytes.push_back(static_cast<char>(v >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>(v >> 8));
    if (padding < 1) bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Machine bring-up.

[[noreturn]] void powerOff() {
  ::sync();
  ::reboot(RB_POWER_OFF);
  // Init must not return, because the kernel panics when pid 1 exits; should the power-off fail,
  // it sleeps here.
  for (;;) ::pause();
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sleepMilliseconds(long milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

// Results are ignored, since the directories may already exist and a mount that really failed
// shows up when a later step cannot open its files. /dev is mounted without MS_NODEV because its
// device nodes have to work.
void mountFileSystems() {
  ::mkdir("/dev", 0755);
  ::mkdir("/proc", 0555);
  ::mkdir("/tmp", 01777);
  ::mount("devtmpfs", "/dev", "devtmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755");
  ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

// The kernel hands init no open descriptors when it found no console; later opens must not
// land on 0, 1 or 2 by accident.
void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

std::string readSmallFile(std::string_view path) {
  std::string content;
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Loads the listed modules in order (the list is ordered so that dependencies come first).
bool loadModules() {
  const std::string list = readSmallFile(kModuleList);
  // An unreadable list looks the same as an empty one, and both stop the boot: the machine is then
  // powered off instead of waiting for a console driver.
  if (list.empty()) return false;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string path = list.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const long loaded = ::syscall(SYS_finit_module, fd, "", 0);
    // Kept before close() can change errno. A module that is already loaded reports EEXIST and
    // does not count as a failure.
    const int error = errno;
    ::close(fd);
    if (loaded != 0 && error != EEXIST) return false;
  }
  return true;
}

// The console device appears once the console driver has bound the port the host offers.
int openConsole() {
  for (int waited = 0; waited < kConsoleWaitMilliseconds; waited += 10) {
    const int fd = ::open(std::string(kConsolePath).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      termios mode{};
      // Raw mode is a condition, not a nicety: with echo or line-end mapping left on, the console
      // bytes would no longer be exact, so a failure here counts as having no console.
      if (::tcgetattr(fd, &mode) != 0) return -1;
      ::cfmakeraw(&mode);
      // Reads wait for at least one byte without a time limit, so the supervisor sleeps until the
      // host sends its request.
      mode.c_cc[VMIN] = 1;
      mode.c_cc[VTIME] = 0;
      if (::tcsetattr(fd, TCSANOW, &mode) != 0) return -1;
      return fd;
    }
    sleepMilliseconds(10);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// The request.

struct Request {
  std::string token;
  // Points into kLanguages and is not owned; it is never null in a request that parseRequest()
  // returned.
  const Language* language = nullptr;
  std::string source;
};

// One line up to its LF; nothing when the console fails or the line outgrows every request.
std::optional<std::string> readRequestLine(int console) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(console, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t lf = chunk.find('\n');
    // Without a line feed lf is npos and the whole chunk is appended. Bytes behind the line feed
    // are dropped, as one request is all this machine serves.
    line.append(chunk.substr(0, lf));
    if (line.size() > kMaximumRequestBytes) return line;  // refused by the field checks
    if (lf != std::string_view::npos) return line;
  }
}

// The fields are views into the line, which must outlive them. Neighbouring spaces produce empty
// fields, so "a  b" gives three, and a doubled space in a request breaks the count of four.
std::vector<std::string_view> splitAtSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

bool isToken(std::string_view text) {
  if (text.size() != kTokenBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (hyphen ? c != '-' : !hex) return false;
  }
  return true;
}

// Upper-case digits are refused because the hash is later compared as text with hexDigest(), which
// writes lower case.
bool isLowercaseSha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const Language* installedLanguage(std::string_view word) {
  for (const Language& language : kLanguages) {
    // An unknown word and a known one whose interpreter is absent from this image both give null,
    // so the host sees the same rejection for either.
    if (language.word == word) return ::access(language.interpreter, X_OK) == 0 ? &language : nullptr;
  }
  return nullptr;
}

// The token of a refused line, reduced to characters that cannot break the reply's framing.
std::string replyToken(std::string_view field) {
  // At most 36 characters are looked at and unsuitable ones are left out, so the result can be
  // shorter than a token or even empty.
  std::string token;
  for (char c : field.substr(0, kTokenBytes)) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') token.push_back(c);
  }
  return token;
}

std::optional<Request> parseRequest(std::string_view line) {
  const std::vector<std::string_view> fields = splitAtSpaces(line);
  // The order is token, language, hash, source. Checking count and form first spares decoding and
  // hashing for a line that is malformed anyway.
  if (fields.size() != 4 || !isToken(fields[0]) || !isLowercaseSha256(fields[2])) return std::nullopt;
  Request request;
  request.token = std::string(fields[0]);
  request.language = installedLanguage(fields[1]);
  std::optional<std::string> source = base64Decode(fields[3]);
  if (request.language == nullptr || !source || source->empty() || source->size() > kMaximumSourceBytes) {
    return std::nullopt;
  }
  Sha256 hash;
  // The hash covers the decoded source and not its base64 text, so it vouches for the very bytes
  // that will be run.
  hash.update(reinterpret_cast<const std::uint8_t*>(source->data()), source->size());
  if (hash.hexDigest() != fields[2]) return std::nullopt;
  request.source = std::move(*source);
  return request;
}

// ---------------------------------------------------------------------------------------------
// The task.

struct TaskOutcome {
  int exitStatus = 0;
  // Both hold raw bytes, possibly with NULs, capped at 786,433 each. That many encode to 1,048,580
  // characters, just over 1 MiB, which is how an overflow stays recognisable.
  std::string stdout;
  std::string stderr;
};

bool writeSourceFile(const std::string& source, const std::string& path) {
  // mkdir fails if the directory exists, so the task begins in a fresh one. It is handed to the
  // task's user, who gets a place to write and can pass its 0700 mode.
  if (::mkdir(std::string(kTaskDirectory).c_str(), 0700) != 0 ||
      ::chown(std::string(kTaskDirectory).c_str(), kTaskUser, kTaskGroup) != 0) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
  if (fd < 0) return false;
  // The file is created by root with mode 0400 and changes owner afterwards; without the chown the
  // unprivileged interpreter could not open it.
  const bool written = writeAll(fd, source) && ::fchown(fd, kTaskUser, kTaskGroup) == 0;
  ::close(fd);
  return written;
}

[[noreturn]] void execTask(const Language& language, const std::string& path, int out, int err) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDONLY);
  // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive execve. Everything above them
  // is then closed, which keeps the console out of the task's reach.
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
  ::closefrom(3);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The order is binding: groups have to be dropped while still root, because after setuid the
  // process may no longer change them. PR_SET_NO_NEW_PRIVS then stops a set-uid program from
  // giving privileges back on a later exec.
  if (::chdir(std::string(kTaskDirectory).c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kTaskGroup) != 0 ||
      ::setuid(kTaskUser) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    ::_exit(126);
  }
  const std::string home = "HOME=" + std::string(kTaskDirectory);
  char* const argv[] = {const_cast<char*>(language.interpreter), const_cast<char*>(path.c_str()), nullptr};
  char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin:/usr/sbin:/sbin"),
                        const_cast<char*>(home.c_str()),
                        const_cast<char*>("LANG=C"),
                        const_cast<char*>("LC_ALL=C"),
                        const_cast<char*>("TMPDIR=/tmp"),
                        nullptr};
  ::execve(language.interpreter, argv, envp);
  ::_exit(127);
}

// Reads what is available; false at end of stream. Bytes past the cap are read and dropped so
// the task never blocks on a full pipe.
bool drainSome(int fd, std::string& into) {
  char buffer[16'384];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // An interrupted or momentarily empty read keeps the stream open; any other error is treated
  // like its end.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t room = kOutputCaptureBytes - std::min(kOutputCaptureBytes, into.size());
  into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  return true;
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Follows the shell's convention: a task killed by signal 9 reports 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

TaskOutcome runTask(const Request& request) {
  TaskOutcome outcome;
  const std::string path = std::string(kTaskDirectory) + "/source";
  int out[2];
  int err[2];
  // Preparation failures are reported as an ordinary result with status 127 and a message, so the
  // host still receives its one reply line.
  if (!writeSourceFile(request.source, path) || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    outcome.exitStatus = 127;
    outcome.stderr = "guest supervisor: the task could not be prepared\n";
    return outcome;
  }
  const pid_t child = ::fork();
  if (child == 0) execTask(*request.language, path, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now, without which the pipes could never reach their
  // end. After a failed fork no writer is left at all, so the loop below just sees both streams
  // finish.
  if (child < 0) {
    outcome.exitStatus = 127;
    outcome.stderr = "guest supervisor: the task could not be started\n";
  }

  std::array<pollfd, 2> streams{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&outcome.stdout, &outcome.stderr};
  bool exited = child < 0;
  // Both pipes are served in turn, since a task blocked on one full pipe would never finish while
  // the other was being read. The loop runs until both have ended, not merely until the child has
  // exited.
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (!exited) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        outcome.exitStatus = statusOf(status);
        exited = true;
        // Whatever the task left running goes with it, so the pipes reach their end.
        ::kill(-1, SIGKILL);
      }
    }
    // While the child runs, poll wakes every 20 ms so that its exit is noticed even if a
    // background process holds the pipes open silently. After that only the streams matter and it
    // waits without limit. poll ignores entries whose descriptor is -1.
    if (::poll(streams.data(), streams.size(), exited ? -1 : 20) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the read
      // that follows then finds the end.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      if (!drainSome(streams[i].fd, *sinks[i])) {
        ::close(streams[i].fd);
        streams[i].fd = -1;
      }
    }
  }
  if (!exited) {
    int status = 0;
    // Reached when the task closed both outputs but is still running. The wait has no time limit
    // of its own; the host ends it by stopping the machine.
    if (::waitpid(child, &status, 0) == child) outcome.exitStatus = statusOf(status);
    ::kill(-1, SIGKILL);
  }
  // Collects what is already dead without blocking; processes still on their way out are reaped
  // later in awaitStop().
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
  return outcome;
}

std::string resultLine(const std::string& token, const TaskOutcome& outcome) {
  // Fields are parted by single spaces and empty ones stay in place: status 0 with "hi" and a line
  // feed on standard output gives "0 aGkK ", whose last space precedes the empty error field.
  std::string line = "KIVO_RESULT_V2 " + token + " " + std::to_string(outcome.exitStatus) + " ";
  base64Append(outcome.stdout, line);
  line.push_back(' ');
  base64Append(outcome.stderr, line);
  line.push_back('\n');
  return line;
}

// The host ends the run by stopping the machine; until then orphans are reaped.
[[noreturn]] void awaitStop() {
  for (;;) {
    // waitpid blocks while children exist and reaps them one by one. With none left it fails with
    // ECHILD, and pause() keeps the loop from spinning.
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) ::pause();
  }
}

}  // namespace

int main() {
  // As an ordinary process the later steps would hit the host itself: mounting over its
  // directories, powering it off, or killing every process within reach with kill(-1).
  if (::getpid() != 1) {
    std::fputs("guest supervisor: runs only as the guest's init\n", stderr);
    return 2;
  }
  mountFileSystems();
  // Needs /dev/null and so must come after the mounts, yet before anything opens a file that is
  // meant to stay clear of 0, 1 and 2.
  occupyStandardDescriptors();
  // The boot log is replayed to a console when it registers; only emergencies may reach ours,
  // or the replay would spend the run's output budget.
  ::klogctl(8 /* SYSLOG_ACTION_CONSOLE_LEVEL */, nullptr, 1);
  if (!loadModules()) powerOff();
  const int console = openConsole();
  if (console < 0 || !writeAll(console, kReadyMarker)) powerOff();

  const std::optional<std::string> line = readRequestLine(console);
  // With no line there is no token to answer to, so nothing is sent and the guest simply waits.
  if (!line) awaitStop();
  const std::optional<Request> request = parseRequest(*line);
  if (!request) {
    // Takes the text before the first space, or the whole line if there is none; replyToken() then
    // shortens and filters it.
    const std::string_view token = std::string_view(*line).substr(0, line->find(' '));
    writeAll(console, "\nKIVO_INPUT_REJECTED_V2 " + replyToken(token) + "\n");
    awaitStop();
  }
  writeAll(console, resultLine(request->token, runTask(*request)));
  awaitStop();
}
