// The program entry: brings the door up in a fixed order and runs the menu
// MAIN.
#include "display/display.h"
#include "io/io.h"
#include "machine/callnote.h"
#include "machine/dos.h"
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
    call_note_end("start-up failure");
    dos_exit(DoorOptions.configPath[0] ? int(EXIT_COMMAND_LINE) : int(EXIT_NORMAL));
  }
  if (show_display_file("WELCOME") == 1) hit_enter();
  // The welcome screen's time is not counted as used.
  DoorSession.minutesAtStart = s32_sub(DoorSession.endTime, dos_time()) / 60;
  draw_status_row("NONE");
  run_menu("MAIN");
  call_note_end("quit");
  dos_exit(EXIT_NORMAL);
}
