// The sysop's chat: F10 breaks in, ESC ends it, and the caller gets the
// chat's length back on the clock.
#include "console/console.h"
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "machine/callnote.h"
#include "machine/dos.h"

void sysop_chat() {
  // The console keeps the captured text; nothing captures again until the
  // chat is over.
  const char *interrupted = con_capture_line();
  int32_t started = dos_time();
  chat_begin();
  call_note_chat(true);
  call_note_mark("chat");
  door_newline();
  door_puts("\x07Sysop is now online");
  door_newline();
  while (chat_requested()) {
    // A caller who has gone ends the chat: nobody is left to talk to.
    if (carrier_lost()) {
      chat_cancel();
      break;
    }
    int remote = remote_key();
    if (remote != KEY_NONE) door_putc(remote);
    int key = local_getkey();
    if (key != KEY_NONE) {
      door_putc(key);
      if (key == KEY_CR) door_putc(KEY_LF);
    }
  }
  door_newline();
  chat_end();
  call_note_mark("chat ends");
  door_puts("\x07Sysop is now offline");
  door_blank_line();
  door_puts(interrupted);
  output_chat_ended();
  hot_keys_drop();
  call_give_back(s32_sub(dos_time(), started));
  call_note_chat(false);
  call_note_end_time(DoorSession.endTime);
}
