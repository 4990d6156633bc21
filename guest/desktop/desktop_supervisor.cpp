// The desktop guest's supervisor, /init of the desktop ramdisk: mounts the kernel's file systems,
// loads the virtio modules, opens the console, takes an address by DHCP when the kernel command
// line holds kivo_internet=1, then starts the X server (Xvfb, its screen lives in guest memory),
// the window manager and the desktop's window, and announces "KIVO_DESKTOP_READY". After that it
// answers one request line at a time on the console: `frame` with {"image":<base64 JPEG of the
// screen>}, `click`, `drag`, `type` and `key` through the input injector (xdotool), and
// {"error":...} for what it cannot do. Run as any other process (not pid 1) it uses standard input
// and output as its console and display :KIVO_DESKTOP_DISPLAY, for trying it out on a host.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// jpeglib.h uses FILE and size_t without declaring them, so it comes after <cstdio>.
#include <jpeglib.h>

namespace {

// Turns a bare guest into a small virtual desktop and serves JSON request lines with screenshots
// or simulated input. main() brings things up in a fixed order, and the X clients start only once
// the server accepts a connection. A request line goes from the read loop through Parser into
// answer(), which calls Desktop. Screenshots use the X connection that Desktop holds, while input
// runs a separate xdotool process that finds the server through DISPLAY. The visible window
// belongs to a forked child with its own connection, so it shares nothing with the request loop
// but the X server.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// Bounds the bytes kept for a request whose newline has not arrived yet, so a sender that never
// ends its line cannot grow the buffer without limit.
constexpr std::size_t kLineLimit = 65'536;
constexpr int kJpegQuality = 70;

bool isInit() { return ::getpid() == 1; }

// The pid decides how far this goes: as init it turns the machine off, as an ordinary process it
// only exits, so a trial run on a host leaves that host running. The exit also covers a reboot
// call that fails.
[[noreturn]] void powerOff() {
  if (isInit()) {
    ::sync();
    ::reboot(RB_POWER_OFF);
  }
  std::_Exit(1);
}

bool writeAll(int fd, std::string_view bytes) {
  // A console or pipe may take fewer bytes than offered, so the view shrinks by what was written
  // and the rest is sent again. An empty view succeeds without a write, which main() relies on
  // when answer() returns no text.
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
  // nanosleep stores the time still to go in its second argument, so passing the same struct twice
  // resumes an interrupted sleep instead of starting it afresh. 1500 ms becomes 1 s and
  // 500,000,000 ns.
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

// Reads until end of file rather than trusting a size, because files under /proc report a size of
// 0. A file that cannot be opened gives the same empty string as an empty file.
std::string readSmallFile(const char* path) {
  std::string content;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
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

// --- init -----------------------------------------------------------------------------------

void mountFileSystems() {
  ::mount("devtmpfs", "/dev", "devtmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755");
  ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  ::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
  ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
  ::mkdir("/run/xkb", 0755);
  ::mkdir("/tmp/.X11-unix", 01777);
  ::chmod("/tmp/.X11-unix", 01777);
  // Init can start without open standard descriptors. Going upwards matters: open() returns the
  // lowest free number, so /dev/null normally lands on the very descriptor being filled and is
  // kept; the dup2 branch covers the case where it does not. It has to follow the devtmpfs mount,
  // which supplies /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// The modules in the order the image build wrote (dependencies first).
bool loadModules() {
  // A missing or empty list loads nothing and still counts as success; a listed module that cannot
  // be opened or loaded makes the whole step fail.
  const std::string list = readSmallFile("/etc/kivo-desktop/modules");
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
    // errno is saved before close(), which may overwrite it. EEXIST means the module is already in
    // the kernel, which is as good as having loaded it.
    const int error = errno;
    ::close(fd);
    if (loaded != 0 && error != EEXIST) return false;
  }
  return true;
}

int openConsole() {
  // The device node shows up some time after its driver loads, so opening is retried every 10 ms
  // for about 10 seconds before giving up with -1.
  for (int waited = 0; waited < 10'000; waited += 10) {
    const int fd = ::open("/dev/hvc0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      termios mode{};
      if (::tcgetattr(fd, &mode) == 0) {
        ::cfmakeraw(&mode);
        // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there and never times
        // out, so the request loop can take a result of 0 as the end of input.
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &mode);
      }
      return fd;
    }
    sleepMilliseconds(10);
  }
  return -1;
}

// Starts `argv` with standard input closed to /dev/null and output to `output`; its pid.
pid_t spawn(const std::vector<std::string>& argv, int output, const std::vector<std::string>& environment) {
  const pid_t pid = ::fork();
  // Both the parent and a failed fork leave here, so callers must check for a negative pid. From
  // this point on only the child runs.
  if (pid != 0) return pid;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(output >= 0 ? output : null, 1);
  ::dup2(output >= 0 ? output : null, 2);
  std::vector<char*> args;
  // These pointers borrow the characters of the caller's strings, which stay alive in the child
  // until execve replaces its memory. execve does not search PATH, so the first word has to be a
  // full path.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  ::execve(args[0], args.data(), env.data());
  // Reached only when execve fails. _Exit skips exit handlers and stdio buffers copied from the
  // parent, which would otherwise run or be flushed a second time.
  std::_Exit(127);
}

// Waits for this one pid, so other children keep their status for the reaping in main(). A program
// killed by a signal gives -1, just like a failed start, and callers therefore only compare the
// result with 0.
int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  const pid_t pid = spawn(argv, -1, environment);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- the desktop's window -------------------------------------------------------------------

// A window that shows what reached it: every click as a filled square, every drag as a line, the
// typed text and the last key, so each input changes the screen visibly.
[[noreturn]] void runWindow(const std::string& display) {
  Display* x = nullptr;
  for (int tries = 0; tries < 500 && !x; ++tries) {
    x = XOpenDisplay(display.c_str());
    if (!x) sleepMilliseconds(20);
  }
  if (!x) std::_Exit(1);
  const int screen = DefaultScreen(x);
  const Window window =
      XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, kWidth, kHeight, 0, BlackPixel(x, screen), 0xF4F1E8);
  XStoreName(x, window, "Kivo Desktop");
  XSelectInput(x, window, ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask);
  XMapRaised(x, window);
  const GC gc = XCreateGC(x, window, 0, nullptr);
  struct Mark {
    int x, y, toX, toY;
    bool right;
  };
  std::vector<Mark> marks;
  std::string typed;
  std::string lastKey = "none";
  int pressX = 0, pressY = 0;
  const auto draw = [&] {
    XClearWindow(x, window);
    XSetForeground(x, gc, 0x203040);
    const std::string title = "Kivo Desktop - click, drag or type here";
    XDrawString(x, window, gc, 20, 30, title.c_str(), static_cast<int>(title.size()));
    const std::string status = "clicks and drags: " + std::to_string(marks.size()) + "   last key: " + lastKey;
    XDrawString(x, window, gc, 20, 50, status.c_str(), static_cast<int>(status.size()));
    int line = 0;
    // Text is cut into rows of 100 bytes, at most 30 of them. The last baseline is 80 + 16 * 29 =
    // 544, well inside the 768 pixel height.
    for (std::size_t at = 0; at < typed.size() && line < 30; at += 100, ++line) {
      const std::string part = typed.substr(at, 100);
      XDrawString(x, window, gc, 20, 80 + 16 * line, part.c_str(), static_cast<int>(part.size()));
    }
    for (const Mark& m : marks) {
      XSetForeground(x, gc, m.right ? 0x2060C0 : 0xC03020);
      // Press and release on the same pixel count as a click and give a 24 pixel square centred
      // there; any other pair is drawn as a line from press to release.
      if (m.x == m.toX && m.y == m.toY) {
        XFillRectangle(x, window, gc, m.x - 12, m.y - 12, 24, 24);
      } else {
        XSetLineAttributes(x, gc, 6, LineSolid, CapRound, JoinRound);
        XDrawLine(x, window, gc, m.x, m.y, m.toX, m.toY);
      }
    }
    XFlush(x);
  };
  for (;;) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == ButtonPress) {
      pressX = event.xbutton.x;
      pressY = event.xbutton.y;
      // Keyboard focus is claimed on each press, so that keys sent after a click reach this
      // window.
      XSetInputFocus(x, window, RevertToParent, CurrentTime);
    } else if (event.type == ButtonRelease) {
      marks.push_back({pressX, pressY, event.xbutton.x, event.xbutton.y, event.xbutton.button == Button3});
      // Dropping the oldest mark keeps redraws bounded, and the count in the status line
      // accordingly stops at 200.
      if (marks.size() > 200) marks.erase(marks.begin());
    } else if (event.type == KeyPress) {
      char buffer[32];
      KeySym symbol = NoSymbol;
      const int length = XLookupString(&event.xkey, buffer, sizeof buffer, &symbol, nullptr);
      if (symbol == XK_BackSpace) {
        // XLookupString delivers Latin-1, one byte per character, so removing one byte removes one
        // whole character.
        if (!typed.empty()) typed.pop_back();
      } else if (length > 0 && static_cast<unsigned char>(buffer[0]) >= 0x20) {
        typed.append(buffer, static_cast<std::size_t>(length));
      } else if (symbol == XK_Return) {
        // Line breaks are stored as padding up to the next row: with 130 bytes typed, 70 spaces
        // bring it to 200, where a new row starts. At exactly 200 it adds 100 and leaves a blank
        // row.
        typed.append(100 - typed.size() % 100, ' ');
      }
      const char* name = XKeysymToString(symbol);
      lastKey = name ? name : "?";
      // 3000 bytes are exactly the 30 rows of 100 that draw() shows. Once over, the oldest bytes
      // go and the remaining text moves up through the rows.
      if (typed.size() > 3000) typed.erase(0, typed.size() - 3000);
    } else if (event.type != Expose || event.xexpose.count != 0) {
      // Skips the redraw for motion events, for other notifications and for an Expose that
      // announces more to follow, so a burst of exposures leads to one repaint at its end.
      continue;
    }
    draw();
  }
}

// --- requests -------------------------------------------------------------------------------

// A flat JSON object: strings, numbers and Booleans by key (nested values are skipped).
struct Request {
  std::map<std::string, std::string> strings;
  std::map<std::string, double> numbers;
  std::map<std::string, bool> booleans;
};

// A single forward pass with one cursor, i_, over text it does not own; the line must outlive the
// parser. After a failure the cursor stays wherever it stopped, so a parser is good for one
// object() call.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Request> object() {
    Request request;
    space();
    if (!take('{')) return std::nullopt;
    space();
    if (take('}')) return end(request);
    // After a comma the loop demands another key, so {"a":1,} is refused. A repeated key of the
    // same type keeps its last value, and a null is consumed without being stored, which makes it
    // look like an absent key.
    for (;;) {
      space();
      std::optional<std::string> key = string();
      space();
      if (!key || !take(':')) return std::nullopt;
      space();
      if (peek() == '"') {
        std::optional<std::string> value = string();
        if (!value) return std::nullopt;
        request.strings[*key] = *value;
      } else if (s_.substr(i_, 4) == "true" || s_.substr(i_, 5) == "false") {
        const bool value = s_[i_] == 't';
        i_ += value ? 4 : 5;
        request.booleans[*key] = value;
      } else if (s_.substr(i_, 4) == "null") {
        i_ += 4;
      } else {
        const std::size_t start = i_;
        while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) ++i_;
        // Nothing was consumed, so the value starts with something no branch accepts. A nested
        // object or array ends up here and makes the whole request fail.
        if (start == i_) return std::nullopt;
        // strtod needs a terminated string, which a view is not, hence the copy. A number too
        // large, such as 1e999, becomes infinity and is turned away later by inRange().
        request.numbers[*key] = std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
      }
      space();
      if (take('}')) return end(request);
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  std::optional<Request> end(Request request) {
    space();
    // Anything but blanks after the closing brace refuses the line, so two objects on one line are
    // not taken for one.
    return i_ == s_.size() ? std::optional<Request>(std::move(request)) : std::nullopt;
  }
  // Reading at the end yields a NUL instead of running past the view, so take() fails there for
  // the punctuation it is asked about.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  // Splits a code point into six-bit groups behind a length-marking first byte. 0xE9 takes two
  // bytes: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  std::optional<unsigned> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return value;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      const char e = peek();
      // If the text ends right after the backslash, the cursor passes the end, but the NUL from
      // peek() falls to the default case and parsing stops before anything else is read.
      ++i_;
      switch (e) {
        case '"':
        case '\\':
        case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::optional<unsigned> code = hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xD800 && *code < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            std::optional<unsigned> low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, *code);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string errorLine(std::string_view text) { return "{\"error\":" + jsonString(text) + "}\n"; }

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // Absent bytes of the last group count as zero and their output places become "=". The single
    // byte 0x4D gives the indexes 19 and 16 and so "TQ==".
    const unsigned a = data[i], b = i + 1 < size ? data[i + 1] : 0, c = i + 2 < size ? data[i + 2] : 0;
    const unsigned triple = (a << 16) | (b << 8) | c;
    out.push_back(kAlphabet[(triple >> 18) & 63]);
    out.push_back(kAlphabet[(triple >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(triple >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[triple & 63] : '=');
  }
  return out;
}

// open() must have succeeded before frame() is called, since frame() uses x_ unchecked. xdotool()
// and pixel() do not touch that connection.
class Desktop {
 public:
  Desktop(std::string display, std::vector<std::string> environment)
      : display_(std::move(display)), environment_(std::move(environment)) {}

  bool open() {
    // The server was only just spawned and may not listen yet, so the connection is tried every 20
    // ms, for about 30 seconds in total.
    for (int tries = 0; tries < 1500 && !x_; ++tries) {
      x_ = XOpenDisplay(display_.c_str());
      if (!x_) sleepMilliseconds(20);
    }
    return x_ != nullptr;
  }

  // The screen as a JPEG, base64.
  std::optional<std::string> frame() {
    const Window root = DefaultRootWindow(x_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_, root, &attributes);
    XImage* image = XGetImage(x_, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates the output itself and enlarges it as needed. buffer
    // and size are final only after jpeg_finish_compress, and the memory is then ours to free.
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = static_cast<JDIMENSION>(image->width);
    compress.image_height = static_cast<JDIMENSION>(image->height);
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    // The defaults are derived from the input colour space, so that is set before this call; the
    // quality comes after it because the defaults would overwrite it.
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, kJpegQuality, TRUE);
    jpeg_start_compress(&compress, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(image->width) * 3);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        // The fixed shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, as on
        // the depth 24 screen started in main(). Pixel 0x203040 becomes the bytes 20, 30, 40.
        row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
        row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
        row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(pixel & image->blue_mask);
      }
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&compress, rows, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    XDestroyImage(image);
    std::string encoded = base64(buffer, size);
    std::free(buffer);
    return encoded;
  }

  // Applies an input; the window has redrawn by the time the next request is read.
  bool xdotool(std::vector<std::string> words) {
    // The words go straight to execve as separate arguments with no shell between, so spaces and
    // quotes in typed text need no escaping.
    words.insert(words.begin(), "/usr/bin/xdotool");
    const bool applied = runToEnd(words, environment_) == 0;
    sleepMilliseconds(150);
    return applied;
  }

  std::string pixel(double fraction, int extent) const {
    // Scaling by extent - 1 puts 1.0 on the last pixel instead of one beyond it. For a width of
    // 1024, 0.5 gives 511.5 and rounds to 512, and 1.0 gives 1023.
    const long value = std::lround(fraction * (extent - 1));
    return std::to_string(value < 0 ? 0 : value >= extent ? extent - 1 : value);
  }

 private:
  std::string display_;
  std::vector<std::string> environment_;
  Display* x_ = nullptr;
};

// Fails for a missing key, for a number sent as a string and for infinity. Once it has passed,
// numbers.at() with that key cannot throw.
bool inRange(const Request& request, const char* key) {
  const auto found = request.numbers.find(key);
  return found != request.numbers.end() && std::isfinite(found->second) && found->second >= 0 && found->second <= 1;
}

// Applied input returns an empty string, so the host hears nothing on success and gets a line only
// for a frame or an error.
std::string answer(Desktop& desktop, const std::string& line) {
  const std::optional<Request> request = Parser(line).object();
  if (!request) return errorLine("The desktop could not read the request.");
  const auto action = request->strings.find("action");
  if (action == request->strings.end()) return errorLine("The request names no action.");
  const std::string& name = action->second;
  if (name == "frame") {
    const std::optional<std::string> image = desktop.frame();
    return image ? "{\"image\":\"" + *image + "\"}\n" : errorLine("The screen could not be captured.");
  }
  if (name == "click") {
    if (!inRange(*request, "x") || !inRange(*request, "y")) return errorLine("A click needs x and y from 0 to 1.");
    const auto right = request->booleans.find("rightClick");
    const std::string button = right != request->booleans.end() && right->second ? "3" : "1";
    if (desktop.xdotool({"mousemove", desktop.pixel(request->numbers.at("x"), kWidth),
                         desktop.pixel(request->numbers.at("y"), kHeight), "click", button})) {
      return "";
    }
    return errorLine("The click could not be applied.");
  }
  if (name == "drag") {
    for (const char* key : {"x", "y", "toX", "toY"}) {
      if (!inRange(*request, key)) return errorLine("A drag needs x, y, toX and toY from 0 to 1.");
    }
    // One xdotool run performs the whole gesture. --sync waits for the pointer to arrive before
    // the button is released; otherwise the release could still happen at the starting point.
    if (desktop.xdotool({"mousemove", desktop.pixel(request->numbers.at("x"), kWidth),
                         desktop.pixel(request->numbers.at("y"), kHeight), "mousedown", "1", "mousemove", "--sync",
                         desktop.pixel(request->numbers.at("toX"), kWidth),
                         desktop.pixel(request->numbers.at("toY"), kHeight), "mouseup", "1"})) {
      return "";
    }
    return errorLine("The drag could not be applied.");
  }
  if (name == "type") {
    const auto text = request->strings.find("text");
    if (text == request->strings.end() || text->second.empty()) return errorLine("Typing needs a text.");
    // The "--" ends the options, so a text that begins with a hyphen is typed rather than read as
    // a flag.
    if (desktop.xdotool({"type", "--delay", "5", "--", text->second})) return "";
    return errorLine("The text could not be typed.");
  }
  if (name == "key") {
    static const std::map<std::string, std::string> kKeys = {
        {"return", "Return"},       {"escape", "Escape"}, {"tab", "Tab"},
        {"backspace", "BackSpace"}, {"up", "Up"},         {"down", "Down"},
        {"left", "Left"},           {"right", "Right"},   {"home", "Home"}};
    const auto text = request->strings.find("text");
    // A missing text and an unknown key name both come out as end() and share one error. Names are
    // matched exactly, so "Return" with a capital is not found.
    const auto key = text == request->strings.end() ? kKeys.end() : kKeys.find(text->second);
    if (key == kKeys.end()) return errorLine("The desktop knows no such key.");
    if (desktop.xdotool({"key", key->second})) return "";
    return errorLine("The key could not be pressed.");
  }
  return errorLine("The desktop cannot do \"" + name.substr(0, 40) + "\".");
}

}  // namespace

int main() {
  int input = 0;
  int output = 1;
  std::string display = ":0";
  if (isInit()) {
    mountFileSystems();
    ::klogctl(8 /* SYSLOG_ACTION_CONSOLE_LEVEL */, nullptr, 1);
    if (!loadModules()) powerOff();
    input = output = openConsole();
    if (input < 0) powerOff();
    ::sethostname("kivo-desktop", 12);
    if (readSmallFile("/proc/cmdline").find("kivo_internet=1") != std::string::npos) {
      runToEnd({"/bin/busybox", "ip", "link", "set", "lo", "up"}, {});
      runToEnd({"/bin/busybox", "ip", "link", "set", "eth0", "up"}, {});
      // -n makes udhcpc fail when it gets no lease and -q makes it leave once it has one, so
      // runToEnd() returns either way. A missing address is only reported; the desktop still
      // starts.
      if (runToEnd({"/bin/busybox", "udhcpc", "-q", "-n", "-t", "10", "-i", "eth0", "-s", "/etc/kivo-desktop/dhcp"},
                   {"PATH=/bin"}) != 0) {
        writeAll(output, "kivo-desktop: no address from DHCP\n");
      }
    }
  } else if (const char* chosen = std::getenv("KIVO_DESKTOP_DISPLAY"); chosen && *chosen) {
    display = std::string(":") + chosen;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> environment = {"DISPLAY=" + display, "HOME=/tmp", "PATH=/usr/bin:/bin",
                                                "XKB_CONFIG_ROOT=/usr/share/X11/xkb", "LC_ALL=C.UTF-8"};
  // The server's messages are dropped in the guest, where the console carries replies, and go to
  // standard error on a host. -noreset keeps the server from resetting itself when its last client
  // disconnects.
  const pid_t server =
      spawn({"/usr/bin/Xvfb", display, "-screen", "0", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
             "-nolisten", "tcp", "-nolisten", "unix", "-noreset"},
            isInit() ? -1 : 2, environment);
  if (server < 0) powerOff();
  Desktop desktop(display, environment);
  if (!desktop.open()) {
    writeAll(output, "kivo-desktop: the X server did not start\n");
    powerOff();
  }
  const pid_t manager = spawn({"/usr/bin/matchbox-window-manager", "-use_titlebar", "no"}, -1, environment);
  const pid_t window = ::fork();
  // The child never leaves runWindow(), so it cannot reach the request loop and compete for the
  // console's input.
  if (window == 0) runWindow(display);
  sleepMilliseconds(500);
  writeAll(output, "\nKIVO_DESKTOP_READY\n");

  std::string buffer;
  char chunk[4096];
  for (;;) {
    // Collects children that ended since the last pass, including orphans handed to init. It runs
    // between requests on the same thread, so it cannot take a status that runToEnd() is waiting
    // for.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    const ssize_t n = ::read(input, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t newline;
    // One read may hold several requests or just a part of one. Complete lines are answered in
    // order, and an unfinished tail stays in the buffer for the next read.
    while ((newline = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (line.empty()) continue;
      if (!writeAll(output, answer(desktop, line))) powerOff();
    }
    if (buffer.size() > kLineLimit) {
      buffer.clear();
      writeAll(output, errorLine("The request line is too long."));
    }
  }
  for (const pid_t child : {window, manager, server}) {
    // A failed fork left -1 here, and kill(-1) would signal every process it may reach, so only
    // real pids are used. On a host this is what ends the helpers, which would otherwise outlive
    // the supervisor.
    if (child > 0) ::kill(child, SIGTERM);
  }
  powerOff();
}
