// The scenario harness: the whole door from power-on, run in this process
// on the test machine, and what it left behind.
#include "scenario.h"

#include <setjmp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "door_state.h"
#include "host/test/test_host.h"
#include "machine/cpu.h"
#include "machine/pic.h"
#include "machine/video.h"
#include "serial/com.h"
#include "session/session.h"

namespace {

jmp_buf doorEnded;
int doorExitCode = -1;

// host_exit comes back here instead of ending the process. The door holds
// no heap and nothing with a destructor, so jumping over its frames is safe.
void door_exit_caught(int code) {
  doorExitCode = code;
  longjmp(doorEnded, 1);
}

// Everything after the exit list, read straight from the machine and the
// test host.
ScenarioResult collect(int code) {
  ScenarioResult r;
  r.exitCode = code;
  r.printed = testhost::printed();
  r.errors = testhost::printed_errors();
  for (int p = 0; p < 4; p++) r.caller[p] = testhost::caller_output(p);
  std::copy(video_page, video_page + 2000, r.screen);
  r.cursorRow = video_cursor_row();
  r.cursorCol = video_cursor_col();
  r.bells = testhost::bell_count();
  r.elapsed = int32_t(testhost::clock_now() - testhost::START_CLOCK);
  for (int p = 0; p < 4; p++) {
    r.dtr[p] = testhost::dtr(p);
    r.rts[p] = testhost::rts(p);
    r.dtrDrops[p] = testhost::dtr_drops(p);
    r.uart[p] = uart_registers(p);
  }
  r.picMask = pic_read(PIC_DATA);
  r.vectorHooked[0] = cpu_get_vector(0x0B) == com_isr;
  r.vectorHooked[1] = cpu_get_vector(0x0C) == com_isr;
  for (const auto &c : testhost::commands_run()) r.commands += c + "\n";
  r.stepsLeft = testhost::steps_left();
  r.marks = testhost::marks();
  r.callNode = testhost::call_node();
  r.callCaller = testhost::call_caller();
  r.callMenu = testhost::call_menu();
  r.callEnd = testhost::call_end();
  r.callMarks = testhost::call_marks();
  return r;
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
  for (int r = 1; r < 25; r++) s += row(r) + "\n";
  while (s.size() >= 2 && s[s.size() - 1] == '\n' && s[s.size() - 2] == '\n')
    s.pop_back();
  return s;
}

// door_power_on() puts every module, the machine and the test host back to
// their first state, so nothing a unit test or an earlier scenario left
// reaches this door (Harness.NothingLeaksFromOneScenarioIntoTheNext). The
// script is recorded in the scenario's directory, since a script may write
// fixture files of its own. A door that hangs is ended by the alarm, which
// takes the test binary down with it: the test fails, never passes.
ScenarioResult run_scenario(const Fixture &files,
                            const std::function<void()> &script,
                            int realTimeoutSeconds) {
  TempDir dir("scenario");
  write_files(dir.path(), files);
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  door_power_on();
  testhost::set_exit_hook(door_exit_caught);
  if (script) script();
  doorExitCode = -1;
  alarm(unsigned(realTimeoutSeconds));
  if (setjmp(doorEnded) == 0) door_main();
  alarm(0);
  ScenarioResult result = collect(doorExitCode);
  testhost::set_exit_hook(nullptr);

  std::filesystem::current_path(here);
  return result;
}
