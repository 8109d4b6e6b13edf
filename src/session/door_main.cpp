// The program entry: brings the door up in a fixed order and runs the menu
// MAIN.
#include "display/display.h"
#include "io/io.h"
#include "machine/callnote.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/video.h"
#include "menu/menu.h"
#include "session/options.h"
#include "session/session.h"

void door_main() {
  video_clear_screen();
  door_newline();
  const char *config = DoorOptions.configPath[0] ? DoorOptions.configPath : "PELLORA.CFG";
  // A start-up failure ends with 0 as it always has, unless the command
  // line named what failed.
  if (load_config(config) != 0) {
    door_end_call(DoorOptions.configPath[0] ? CALL_END_COMMAND_LINE : CALL_END_START_FAILED);
  }
  // A local session with no local screen and no terminal to type on would
  // sit through its idle time-outs with nobody there.
  if (!call_is_remote() && !kbd_attended()) {
    dos_print_error(
        "pellora: a local session with nobody there: the drop file names no caller's line, "
        "standard input is not a terminal and no local screen is shown\n");
    call_note_end("local session with nobody there");  // stands before the row's word
    door_end_call(CALL_END_COMMAND_LINE);
  }
  // No board behind a guest ends the call when the time is up: the door does.
  time_limit_enforce(DoorOptions.enforceTime || DoorOptions.guest[0] != 0);
  program_idle_limit(DoorOptions.programIdle);
  program_hooks_register();
  call_note_mark("display WELCOME");
  if (show_display_file("WELCOME") == 1) hit_enter();
  // The welcome screen's time is not counted as used.
  call_mark_start(dos_time());
  draw_status_row("NONE");
  run_menu("MAIN");
  door_end_call(CALL_END_QUIT);
  __builtin_unreachable();  // the quit row ends the program
}
