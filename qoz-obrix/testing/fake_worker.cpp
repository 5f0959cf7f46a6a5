// A scripted stand-in for the worker executable, used by the tests and
// the benchmark. Its behaviour is read from "<own path>.script":
//
//   version-out TEXT    what --version prints (C escapes \n \t \xHH); default "0.0.21\n"
//   version-exit N      exit status of --version
//   version-fill N      --version prints N bytes of 'x'
//   version-sleep MS    --version sleeps first
//   version-grandchild  --version leaves a grandchild holding standard output
//
// and, for "subprocess", steps run in order:
//
//   read ARM     read one request frame; exit 3 unless its arm is ARM (0: none)
//   expect HEX   read one request frame; exit 4 unless its body is HEX
//   send HEX     write one frame with this body ("-" for an empty body)
//   relay        read one request frame and write a print event holding its
//                body as hex and a line feed (so a test sees the host's answers)
//   raw HEX      write these bytes as they are
//   prints N     write N print events of one byte
//   big-print N  write one print event whose text has N bytes
//   report       write a print event describing the process (environment,
//                session, signal state, descriptors)
//   sleep MS / exit N / hold (sleep forever) / loop (start again)
//   serve        answer forever: configure and reset with an ack, a run with
//                a complete event of None; exit at end of input
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) _exit(90);
  return std::string(buf, static_cast<std::size_t>(n));
}

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) _exit(91);
    off += static_cast<std::size_t>(n);
  }
}

bool read_all(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string varint(std::uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}
std::string lf(unsigned field, const std::string& body) {
  return varint((field << 3) | 2) + varint(body.size()) + body;
}

void send_frame(const std::string& body) {
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (8 * i));
  write_all(1, frame + body);
}
std::string print_event(const std::string& text) { return lf(1, std::string("\x08\x01", 2) + lf(2, text)); }

std::string unhex(std::string h) {
  if (h == "-") return "";
  h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    if (c == 'n') out.push_back('\n');
    else if (c == 't') out.push_back('\t');
    else if (c == 'x' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else out.push_back(c);
  }
  return out;
}

// Reads one request frame's body; false at end of input.
bool read_frame(std::string& body) {
  unsigned char prefix[4];
  if (!read_all(0, prefix, 4)) return false;
  std::uint32_t n = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  body.assign(n, '\0');
  return n == 0 || read_all(0, body.data(), n);
}

// Reads one request frame; its arm (the first key's field number), or -1 at end of input.
int read_request() {
  std::string body;
  if (!read_frame(body)) return -1;
  return body.empty() ? 0 : static_cast<unsigned char>(body[0]) >> 3;
}

std::string report() {
  int env = 0;
  for (char** e = environ; *e; ++e) ++env;
  struct sigaction sa;
  sigaction(SIGPIPE, nullptr, &sa);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0;
  for (int s = 1; s < 32; ++s) blocked += sigismember(&mask, s) == 1;
  std::ostringstream o;
  o << "env=" << env << " sid=" << (getsid(0) == getpid()) << " sigpipe="
    << (sa.sa_handler == SIG_DFL ? "dfl" : "other") << " blocked=" << blocked;
  return o.str();
}

void serve() {
  for (;;) {
    int arm = read_request();
    if (arm < 0) _exit(0);
    if (arm == 1 || arm == 9) send_frame(std::string("\x52\x00", 2));
    else if (arm == 3) send_frame(std::string("\x32\x04\x0A\x02\x12\x00", 6));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> steps;
  {
    std::ifstream in(self_path() + ".script");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      auto sp = line.find(' ');
      steps.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
  }

  if (argc > 1 && std::string(argv[1]) == "--version") {
    std::string out = "0.0.21\n";
    int status = 0;
    bool grandchild = false;
    for (auto& [cmd, arg] : steps) {
      if (cmd == "version-out") out = unescape(arg);
      else if (cmd == "version-exit") status = std::stoi(arg);
      else if (cmd == "version-fill") out = std::string(std::stoul(arg), 'x');
      else if (cmd == "version-sleep") usleep(std::stoul(arg) * 1000);
      else if (cmd == "version-grandchild") grandchild = true;
    }
    if (grandchild && fork() == 0) {
      sleep(60);
      _exit(0);
    }
    write_all(1, out);
    return status;
  }

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& [cmd, arg] = steps[i];
    if (cmd == "read") {
      if (read_request() != std::stoi(arg)) _exit(3);
    } else if (cmd == "expect") {
      std::string body;
      if (!read_frame(body) || body != unhex(arg)) _exit(4);
    } else if (cmd == "relay") {
      std::string body;
      if (!read_frame(body)) _exit(5);
      static const char digits[] = "0123456789ABCDEF";
      std::string text;
      for (unsigned char c : body) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
      }
      send_frame(print_event(text + "\n"));
    } else if (cmd == "send") {
      send_frame(unhex(arg));
    } else if (cmd == "raw") {
      write_all(1, unhex(arg));
    } else if (cmd == "prints") {
      for (unsigned long k = std::stoul(arg); k > 0; --k) send_frame(print_event("x"));
    } else if (cmd == "big-print") {
      send_frame(print_event(std::string(std::stoul(arg), 'y')));
    } else if (cmd == "report") {
      send_frame(print_event(report()));
    } else if (cmd == "sleep") {
      usleep(std::stoul(arg) * 1000);
    } else if (cmd == "exit") {
      _exit(std::stoi(arg));
    } else if (cmd == "hold") {
      for (;;) pause();
    } else if (cmd == "loop") {
      i = static_cast<std::size_t>(-1);
    } else if (cmd == "serve") {
      serve();
    }
  }
  return 0;
}
