// The scenario harness: fork, run the door on the test machine, report.
#include "scenario.h"

#include "e2e_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/test/test_host.h"
#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/video.h"
#include "serial/com.h"
#include "session/session.h"

namespace {

// Stays -1 in the test runner; scenario_child_main fills it from the environment before the door
// starts.
int reportFd = -1;

// A pipe may accept only part of the data per write, hence the loop. On an error the rest is
// dropped and the reading side sees a short stream.
void put_bytes(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// An 8-byte length goes ahead of the bytes, so a string may hold NULs or newlines: "AB" takes 10
// bytes.
void put_string(int fd, const std::string &s) {
  uint64_t n = s.size();
  put_bytes(fd, &n, sizeof n);
  put_bytes(fd, s.data(), s.size());
}

// Sends the raw memory of v, so T must be plain data without pointers. Both ends run the same
// executable, so size and byte order agree.
template <typename T>
void put_value(int fd, const T &v) {
  put_bytes(fd, &v, sizeof v);
}

// Runs in the child as the process ends: everything after the exit list.
void report(int code) {
  // The fields carry no tags. Their order and types are the format, and parse_report must read
  // them in exactly this sequence.
  int fd = reportFd;
  put_value(fd, code);
  put_string(fd, testhost::printed());
  for (int p = 0; p < 4; p++) put_string(fd, testhost::caller_output(p));
  put_bytes(fd, video_page, sizeof video_page);
  put_value(fd, video_cursor_row());
  put_value(fd, video_cursor_col());
  put_value(fd, testhost::bell_count());
  put_value(fd, int32_t(testhost::clock_now() - testhost::START_CLOCK));
  for (int p = 0; p < 4; p++) {
    put_value(fd, testhost::dtr(p));
    put_value(fd, testhost::rts(p));
    put_value(fd, testhost::dtr_drops(p));
    put_value(fd, uart_registers(p));
  }
  put_value(fd, pic_read(PIC_DATA));
  // Only the outcome of the comparison is sent, as a function address need not be the same in the
  // parent process.
  put_value(fd, cpu_get_vector(0x0B) == com_isr);
  put_value(fd, cpu_get_vector(0x0C) == com_isr);
  std::string commands;
  for (const auto &c : testhost::commands_run()) commands += c + "\n";
  put_string(fd, commands);
  put_value(fd, testhost::steps_left());
  const auto &marks = testhost::marks();
  put_string(fd, marks.empty() ? std::string()
                               : std::string(reinterpret_cast<const char *>(marks.data()),
                                             marks.size() * sizeof(testhost::MarkSeen)));
  put_string(fd, testhost::call_caller());
  put_string(fd, testhost::call_menu());
  put_string(fd, testhost::call_end());
  close(fd);
}

// Walks through a byte string in the order it was written. Each read checks the remaining length
// first and, when too little is left, returns false with the target untouched.
class Reader {
 public:
  explicit Reader(std::string data) : data_(std::move(data)) {}
  template <typename T>
  bool get(T &v) {
    if (at_ + sizeof v > data_.size()) return false;
    std::memcpy(&v, data_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool get_bytes(void *to, size_t n) {
    if (at_ + n > data_.size()) return false;
    std::memcpy(to, data_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool get_string(std::string &s) {
    uint64_t n = 0;
    if (!get(n) || at_ + n > data_.size()) return false;
    s = data_.substr(at_, n);
    at_ += n;
    return true;
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

ScenarioResult parse_report(const std::string &data);

// Same layout as put_string, but gathered in memory so that the request goes out in one piece;
// get_string reads it back.
void put_request(std::string &out, const std::string &s) {
  uint64_t n = s.size();
  out.append(reinterpret_cast<const char *>(&n), sizeof n);
  out += s;
}

// Holds the child's two pipe descriptors as "read,write", for example "5,8", and its mere presence
// marks a process as a scenario child.
const char *const SCENARIO_ENV = "PELLORA_SCENARIO_CHILD";


ScenarioResult parse_report(const std::string &data) {
  ScenarioResult result;
  Reader in(data);
  // No exit code means the child ended before report ran, for instance killed by its alarm or a
  // crash.
  if (!in.get(result.exitCode)) {
    result.exitCode = -2;
    return result;
  }
  in.get_string(result.printed);
  for (auto &c : result.caller) in.get_string(c);
  in.get_bytes(result.screen, sizeof result.screen);
  in.get(result.cursorRow);
  in.get(result.cursorCol);
  in.get(result.bells);
  in.get(result.elapsed);
  for (int p = 0; p < 4; p++) {
    in.get(result.dtr[p]);
    in.get(result.rts[p]);
    in.get(result.dtrDrops[p]);
    in.get(result.uart[p]);
  }
  in.get(result.picMask);
  in.get(result.vectorHooked[0]);
  in.get(result.vectorHooked[1]);
  in.get_string(result.commands);
  in.get(result.stepsLeft);
  std::string marks;
  in.get_string(marks);
  // The marks travel as one string of raw records, so the byte length divided by the record size
  // gives the count.
  result.marks.resize(marks.size() / sizeof(testhost::MarkSeen));
  if (!result.marks.empty())
    std::memcpy(result.marks.data(), marks.data(),
                result.marks.size() * sizeof(testhost::MarkSeen));
  in.get_string(result.callCaller);
  in.get_string(result.callMenu);
  in.get_string(result.callEnd);
  return result;
}

}  // namespace

std::string ScenarioResult::row(int r) const {
  std::string s;
  for (int c = 0; c < 80; c++) s += ch(r, c);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ScenarioResult::text() const {
  std::string s;
  // Row 0 is left out.
  for (int r = 1; r < 25; r++) s += row(r) + "\n";
  // Blank rows at the bottom shrink to nothing but one newline stays: a screen with only "Hello"
  // in row 1 gives "Hello\n", an empty one "\n".
  while (s.size() >= 2 && s[s.size() - 1] == '\n' && s[s.size() - 2] == '\n')
    s.pop_back();
  return s;
}

// The door runs in a fresh process: the test binary itself, started again,
// so nothing that a unit test left in the door's module state can leak into
// a scenario. The script is recorded here, in the scenario's directory (a
// script may write fixture files of its own), and handed over as bytes.
ScenarioResult run_scenario(const Fixture &files,
                            const std::function<void()> &script,
                            int realTimeoutSeconds) {
  char dirTemplate[] = "/tmp/pellora-scenario-XXXXXX";
  std::filesystem::path dir = mkdtemp(dirTemplate);
  e2e::write_files(dir, files);

  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // Clears whatever earlier tests set up, so that save_setup records this script alone.
  testhost::reset();
  if (script) script();
  std::string request;
  put_request(request, dir.string());
  put_request(request, std::to_string(realTimeoutSeconds));
  put_request(request, testhost::save_setup());
  // The recorded setup now lives in request; it is cleared here so that it does not carry over
  // into later tests in this process.
  testhost::reset();
  std::filesystem::current_path(here);

  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    // The child drops its copy of the write end, or its own read of the request would never reach
    // end of file.
    close(toChild[1]);
    close(fromChild[0]);
    std::string fds = std::to_string(toChild[0]) + "," + std::to_string(fromChild[1]);
    setenv(SCENARIO_ENV, fds.c_str(), 1);
    // Starts the running executable again. The pipe descriptors stay open across execl, and main
    // turns to scenario_child_main before the test framework is set up.
    execl("/proc/self/exe", "pellora_tests", static_cast<char *>(nullptr));
    _exit(126);
  }
  close(toChild[0]);
  // Without this the parent would itself hold the report pipe open and the read loop below would
  // not end.
  close(fromChild[1]);
  // Writing everything before reading cannot lock up, because the child reads the request to its
  // end before it reports.
  put_bytes(toChild[1], request.data(), request.size());
  close(toChild[1]);
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = read(fromChild[0], buf, sizeof buf)) > 0) data.append(buf, size_t(n));
  close(fromChild[0]);
  int status = 0;
  // Collects the child so that no zombie stays behind. The status is not used, as the exit code
  // comes from the report.
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  return parse_report(data);
}

bool scenario_child_requested() { return getenv(SCENARIO_ENV) != nullptr; }

void scenario_child_main() {
  int requestFd = -1;
  if (sscanf(getenv(SCENARIO_ENV), "%d,%d", &requestFd, &reportFd) != 2) _exit(3);
  // Removed so that programs started from here do not inherit it and take themselves for scenario
  // children.
  unsetenv(SCENARIO_ENV);
  std::string request;
  char buf[65536];
  ssize_t n;
  while ((n = read(requestFd, buf, sizeof buf)) > 0) request.append(buf, size_t(n));
  close(requestFd);
  Reader in(request);
  std::string dir, timeout, setup;
  if (!in.get_string(dir) || !in.get_string(timeout) || !in.get_string(setup)) _exit(3);
  // The limit is in real seconds, whatever the test clock says. SIGALRM ends the process without a
  // report, which the parent shows as -2.
  alarm(unsigned(std::stoi(timeout)));
  if (chdir(dir.c_str()) != 0) _exit(3);
  // The order matters: reset first, since it would wipe the loaded setup, and the exit hook before
  // door_main, since the report is sent from it.
  testhost::reset();
  testhost::load_setup(setup);
  machine_reset();
  testhost::set_exit_hook(report);
  door_main();
}
