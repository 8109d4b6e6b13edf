// The real binary on a loopback tcp-listen line and one client connected to
// it: the caller's side of a whole call, for end-to-end tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <string>
#include <thread>

using Files = std::map<std::string, std::string>;

// A door on a listening port and one client connected to it.
class LiveDoor {
 public:
  // The board is written in full before the fork, because the child starts in that directory at
  // once. When the retries run out sock_ stays -1, so a test checks connected() before it talks.
  LiveDoor(const Files &files, const std::string &suffix) {
    char dirTemplate[] = "/tmp/pellora-e2e-XXXXXX";
    dir_ = mkdtemp(dirTemplate);
    for (const auto &[name, content] : files) {
      // A name may hold a subdirectory, such as SUB/A.BBS, and ofstream creates only the file, not
      // the directories above it.
      std::filesystem::create_directories((dir_ / name).parent_path());
      std::ofstream(dir_ / name, std::ios::binary) << content;
      // Scripts in a board are programs for RUN entries.
      if ((dir_ / name).extension() == ".sh")
        std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
    }
    int port = free_port();
    std::string wiring = "tcp-listen:127.0.0.1:" + std::to_string(port) + suffix;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      // Standard error is left alone, so messages written there still reach the test's output.
      dup2(null, 1);
      // The child is a copy of the test runner, so it leaves with _exit to skip the runner's exit
      // handlers and buffered output. 120 means chdir failed, 121 that execl did.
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
    // wait_exit sets exitCode_ when it collects the child; kill must not run after that, since the
    // pid may have been reused.
    if (pid_ > 0 && exitCode_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  bool connected() const { return sock_ >= 0; }
  void hang_up() {
    close(sock_);
    // With -1 here the destructor does not close the same descriptor number a second time.
    sock_ = -1;
  }

  void send(const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(sock_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }

  // Everything received until the text shows up, the door closes the
  // connection, or the time runs out.
  std::string read_until(const std::string &text, int timeoutMs = 5000) {
    return read_until_after(0, text, timeoutMs);
  }
  // Like read_until, but the text must arrive after the first `from` bytes.
  std::string read_until_after(size_t from, const std::string &text, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole buffer is searched again after each recv, so a text split over two reads is still
    // found. With from at 100 the match must begin at byte 100 or later, yet the returned string
    // starts at byte 0.
    while ((received_.size() < from || received_.find(text, from) == std::string::npos) &&
           !closed_) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         end - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      pollfd fd{sock_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the loop head, where the deadline decides.
      if (poll(&fd, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(sock_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // closed.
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
      // WNOHANG makes this a poll: 0 means still running, the pid means it has just ended and been
      // collected.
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
    // Binding to port zero lets the kernel choose.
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

