// A caller on a raw loopback line at a board whose menu starts the
// programs a test gives, as the e2e tests of programs run from the menu
// share it: what was read is kept, and each wait looks past what an
// earlier one found.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "session_files.h"

namespace program_test {

using Clock = std::chrono::steady_clock;

// The board: MAIN.MNU's lines (Q,QUIT added) and the files its programs
// need.
inline Fixture board(const std::string &menu, Fixture files, bool ansi = true) {
  files["PELLORA.CFG"] = config_for("DOOR.SYS");
  files["DOOR.SYS"] = door_sys("COM1:", 30, ansi);
  files["MAIN.MNU"] = menu + "Q,QUIT\n";
  files["MAIN.BBS"] = "Program board\r\n";
  return files;
}

class Call {
 public:
  explicit Call(const Fixture &files, e2e::Launch how = {}) : door_(files, ",raw", how) {}
  bool connected() const { return door_.connected(); }
  e2e::Door &door() { return door_; }
  std::string dir() const { return door_.dir(); }
  void type(const std::string &keys) { door_.send(keys); }
  // Waits for text after what earlier waits found.
  bool see(const std::string &text, int timeoutMs = 10000) {
    const std::string &all = door_.read_until(text, mark_, timeoutMs);
    size_t at = all.find(text, mark_);
    if (at == std::string::npos) return false;
    mark_ = at + text.size();
    return true;
  }
  // What arrived after the last thing seen, waiting up to ms for more.
  std::string rest(int ms) {
    const std::string &all = door_.read_until("\001never", mark_, ms);
    return all.substr(mark_);
  }
  const std::string &seen() { return door_.read_until("", 0, 0); }
  // The menu's prompt.
  bool menu(int timeoutMs = 10000) { return see("]?", timeoutMs); }

 private:
  e2e::Door door_;
  size_t mark_ = 0;
};

// Polls until the process is gone or the time is up; a survivor is killed
// so that it cannot outlive the test.
inline bool gone_within(pid_t pid, int ms) {
  bool gone = e2e::wait_gone(pid, ms);
  if (!gone && pid > 0) kill(pid, SIGKILL);
  return gone;
}

inline long ms_since(Clock::time_point from) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

}  // namespace program_test
