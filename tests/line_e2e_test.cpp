// The real binary with COM1 on a loopback tcp-listen line, talked to as a
// telnet client (or a raw socket) would: the caller's side of a whole call.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace {

using Files = std::map<std::string, std::string>;

const std::string IAC = "\xFF";
const std::string NEGOTIATION = "\xFF\xFB\x01"   // WILL ECHO
                                "\xFF\xFB\x03"   // WILL SGA
                                "\xFF\xFD\x03"   // DO SGA
                                "\xFF\xFB\x00"   // WILL BINARY
                                "\xFF\xFD\x00";  // DO BINARY

std::string door_sys_com1() {
  std::string s = "COM1:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nC:\\BBS\r\nJOHN SMITH\r\n";
  for (int line = 11; line <= 18; line++) s += "0\r\n";
  return s + "30\r\nGR\r\n";
}

// A door on a listening port and one client connected to it.
class LiveDoor {
 public:
  LiveDoor(const Files &files, const std::string &suffix) {
    char dirTemplate[] = "/tmp/pellora-e2e-XXXXXX";
    dir_ = mkdtemp(dirTemplate);
    for (const auto &[name, content] : files)
      std::ofstream(dir_ / name, std::ios::binary) << content;
    int port = free_port();
    std::string wiring = "tcp-listen:127.0.0.1:" + std::to_string(port) + suffix;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (chdir(dir_.c_str()) != 0) _exit(120);
      setenv("PELLORA_SCREEN", "none", 1);
      setenv("PELLORA_COM1", wiring.c_str(), 1);
      alarm(30);
      execl(PELLORA_BINARY, PELLORA_BINARY, static_cast<char *>(nullptr));
      _exit(121);
    }
    sock_ = connect_with_retry(port);
  }
  ~LiveDoor() {
    if (sock_ >= 0) close(sock_);
    if (pid_ > 0 && exitCode_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  bool connected() const { return sock_ >= 0; }
  void hang_up() {
    close(sock_);
    sock_ = -1;
  }

  void send(const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(sock_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }

  // Everything received until the text shows up, the door closes the
  // connection, or the time runs out.
  std::string read_until(const std::string &text, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.find(text) == std::string::npos && !closed_) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd fd{sock_, POLLIN, 0};
      if (poll(&fd, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(sock_, buf, sizeof buf, 0);
      if (n <= 0)
        closed_ = true;
      else
        received_.append(buf, size_t(n));
    }
    return received_;
  }
  bool closed_by_door(int timeoutMs = 5000) {
    read_until(std::string(1, '\0') + "never", timeoutMs);
    return closed_;
  }

  // The exit code, or -2 when the process died otherwise or hung.
  int wait_exit(int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }
  bool alive() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  static int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
  }
  static int connect_with_retry(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    for (int attempt = 0; attempt < 500; attempt++) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return s;
      close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int sock_ = -1;
  int exitCode_ = -1;
  std::string received_;
  bool closed_ = false;
};

// A board with one menu whose screen carries a 0xFF byte (a CP437 glyph).
Files board() {
  return Files{{"PELLORA.CFG", "x\ny\n.\nDOOR.SYS\n"},
               {"DOOR.SYS", door_sys_com1()},
               {"MAIN.MNU", "Q,QUIT\n"},
               {"MAIN.BBS", "Hello \xFF there\r\n"}};
}

struct Wiring {
  const char *name;
  const char *suffix;
  bool telnet;
};

class LineEndToEnd : public ::testing::TestWithParam<Wiring> {};

TEST_P(LineEndToEnd, ACallRunsOverTheSocketAndEndsCleanly) {
  const Wiring w = GetParam();
  LiveDoor door(board(), w.suffix);
  ASSERT_TRUE(door.connected());
  std::string seen = door.read_until("Enter Selection");
  if (w.telnet) {
    EXPECT_EQ(seen.substr(0, NEGOTIATION.size()), NEGOTIATION);
    EXPECT_NE(seen.find("Hello \xFF\xFF there"), std::string::npos);
    // The client agrees; an IAC IAC key and a stray option request are
    // handled by the line and never reach the menu as a Q.
    door.send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFC\x18\xFF\xFF");
  } else {
    EXPECT_EQ(seen.find(IAC + IAC), std::string::npos);
    EXPECT_NE(seen.find("Hello \xFF there"), std::string::npos);
    door.send("\xFF");
  }
  door.send("q");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_TRUE(door.closed_by_door());
}

TEST_P(LineEndToEnd, ACallerWhoGoesAwayIsAHangUp) {
  LiveDoor door(board(), GetParam().suffix);
  ASSERT_TRUE(door.connected());
  door.read_until("Enter Selection");
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 99);
}

// A caller pouring random bytes, telnet commands included, at the menu:
// the door stays up and still ends on Q. Every data byte is a menu key
// here, so the flood is kept to what the menu gets through in seconds; the
// megabyte flood against the ring runs on the test machine (com_test).
TEST_P(LineEndToEnd, AFloodOfRandomBytesLeavesTheDoorAlive) {
  const Wiring w = GetParam();
  LiveDoor door(board(), w.suffix);
  ASSERT_TRUE(door.connected());
  door.read_until("Enter Selection");
  std::mt19937 random(11);
  std::string flood(128 << 10, '\0');
  for (char &c : flood) {
    c = char(random());
    if (c == 'q' || c == 'Q') c = 'x';
  }
  for (size_t i = 0; i < flood.size(); i += 997) flood.replace(i, 3, "\xFF\xFA\x18");
  std::thread reader([&] { door.read_until("never sent", 60000); });
  door.send(flood);
  EXPECT_TRUE(door.alive());
  door.send("\xFF\xF0");  // ends any subnegotiation left open
  // A full receive ring drops what comes on top, so Q is repeated until
  // the door has worked through its backlog.
  int exitCode = -2;
  for (int i = 0; i < 200 && exitCode == -2; i++) {
    door.send("q");
    exitCode = door.wait_exit(100);
  }
  EXPECT_EQ(exitCode, 0);
  reader.join();
}

INSTANTIATE_TEST_SUITE_P(Wirings, LineEndToEnd,
                         ::testing::Values(Wiring{"telnet", "", true},
                                           Wiring{"raw", ",raw", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
