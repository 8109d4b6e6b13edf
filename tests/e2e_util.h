// The real door binary in a scratch board directory, with COM1 on a
// loopback tcp-listen line, and one caller connected to it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace e2e {

using Files = std::map<std::string, std::string>;

class Door {
 public:
  // suffix: ",raw" or ",telnet" or "" for the line's default.
  Door(const Files &files, const std::string &suffix);
  ~Door();
  Door(const Door &) = delete;
  Door &operator=(const Door &) = delete;

  bool connected() const { return sock_ >= 0; }
  void send(const std::string &bytes);
  // Everything received so far, read until the text shows up after offset
  // `from`, the door closes the connection, or the time runs out.
  const std::string &read_until(const std::string &text, size_t from = 0,
                                int timeoutMs = 10000);
  bool closed() const { return closed_; }
  // Reads until the door closes the connection; true when it did.
  bool closed_by_door(int timeoutMs = 10000);
  // The caller goes away.
  void hang_up();
  pid_t pid() const { return pid_; }
  // Still running (an ended door's exit code is kept for wait_exit).
  bool alive();
  std::string dir() const { return dir_.string(); }
  // The exit code, or -2 when the process died otherwise or hung.
  int wait_exit(int timeoutMs = 10000);

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int sock_ = -1;
  int exitCode_ = -1;
  std::string received_;
  bool closed_ = false;
};

// Writes a board's files into dir; scripts (*.sh) are made executable as
// the programs of RUN entries.
void write_files(const std::filesystem::path &dir, const Files &files);

// A loopback port that was free a moment ago.
int free_port();
// A socket connected to the loopback port, retried while the listener
// starts; -1 when it never came up.
int connect_loopback(int port, int attempts = 500);

}  // namespace e2e
