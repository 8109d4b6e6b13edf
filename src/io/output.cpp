// Output to both sides: everything the door shows during a call is written
// to the local console and, in a remote call, queued for the caller.
#include "console/console.h"
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "machine/cpu.h"
#include "serial/com.h"

// Once the carrier is gone the call is over: output stops going to the
// modem and the key waits end on hangUp.
int carrier_lost() {
  if (!call_is_remote() || com_carrier()) return 0;
  door_end_call(CALL_END_CARRIER_LOST);
  return 1;
}

// The modem copy goes only in a remote call while the carrier holds.
static bool modem_up() { return call_is_remote() && !carrier_lost(); }

static void honour_chat_request() {
  if (chat_wanted()) sysop_chat();
}

enum : int32_t {
  // In a chat, how long the caller's copy waits for a line that takes
  // nothing before it is no longer waited for.
  CHAT_CALLER_WAIT_SECONDS = 2,
};

// The chat's caller has taken nothing for a while: their copy of the chat,
// its closing lines included, is sent only while the line has room, so the
// chat goes on at the sysop's speed. Output after the chat waits again.
static bool chatCallerStalled;
// The sysop's abort pending has already ended one wait: later output waits
// as usual until the abort is taken.
static bool abortCutWait;

void output_reset() {
  chatCallerStalled = false;
  abortCutWait = false;
}

void output_chat_ended() { chatCallerStalled = false; }

// A turn of the driver's wait for a caller who takes nothing: the sysop's
// keys are read meanwhile, and the wait for this byte ends on an abort or a
// chat request, so both are acted on at once, not once the caller reads.
static int tx_wait_turn(int32_t stalledSeconds) {
  poll_keyboard_in_wait();
  if (chatCallerStalled) return 1;
  if (in_chat()) {
    if (stalledSeconds >= CHAT_CALLER_WAIT_SECONDS) chatCallerStalled = true;
    return chatCallerStalled ? 1 : 0;
  }
  if (chat_requested()) return 1;
  if (!abort_pending()) {
    abortCutWait = false;
    return 0;
  }
  if (abortCutWait) return 0;
  abortCutWait = true;
  return 1;
}

// The caller's copy of a byte. A wait ended by a chat request runs the chat
// and then sends the byte; one ended by an abort drops it (the display
// under way stops on the abort).
static void begin_send() {
  com_set_tx_wait_hook(tx_wait_turn);
  if (com_tx_room()) chatCallerStalled = false;  // the caller reads again
}

// A byte that may have to wait for room in the ring: the wait hook reads
// the sysop's keys meanwhile. Out of line, so the common path stays short.
[[gnu::noinline]] static void send_waiting(uint8_t ch) {
  begin_send();
  while (com_putc(ch) == COM_WAIT_CUT && chat_wanted()) {
    sysop_chat();
    if (!modem_up()) return;
  }
}

// Only after modem_up, so the driver is installed. With room in the ring
// the byte is queued at once: nothing waits, so the wait hook is not needed.
static void send_to_caller(uint8_t ch) {
  if (com_putc_if_room(ch)) [[likely]] {
    chatCallerStalled = false;  // the caller reads again
    return;
  }
  send_waiting(ch);
}

static void send_text_to_caller(const char *text) {
  begin_send();
  for (;;) {
    text += com_puts(text);
    if (*text == 0 || !chat_wanted()) return;
    sysop_chat();
    if (!modem_up()) return;
  }
}

int door_putc(int ch) {
  if (ch > 255) return ch;
  if (ch == KEY_DEL) ch = KEY_BACKSPACE;
  honour_chat_request();
  if (modem_up()) send_to_caller(uint8_t(ch));
  local_putc(ch);
  return ch;
}

void door_puts(const char *text) {
  honour_chat_request();
  con_puts(text);
  if (modem_up()) send_text_to_caller(text);
}

void door_newline() {
  door_putc(KEY_CR);
  door_putc(KEY_LF);
}

void door_blank_line() {
  door_newline();
  door_newline();
}

void local_putc(int ch) {
  if (ch != KEY_BACKSPACE) {
    con_putc(ch);
    return;
  }
  // Backspace erases locally; the cursor never wraps back a row.
  int column = con_cursor_col();
  int row = con_cursor_row();
  if (column == 0) return;
  con_set_cursor(column - 1, row);
  con_putc(' ');
  con_set_cursor(column - 1, row);
}

// A program run from the menu holds its output back while the caller takes
// nothing: its bytes are never cut short by the sysop's hot keys, which
// the program gets as keys instead.
static int program_wait_turn(int32_t) { return 0; }

void program_show(const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; i++) con_putc(bytes[i]);
}

bool program_held() { return modem_up() && !com_tx_idle(); }

void program_put(const uint8_t *bytes, size_t count) {
  bool remote = modem_up();
  if (remote) com_set_tx_wait_hook(program_wait_turn);
  size_t i = 0;
  while (i < count) {
    if (!remote) {
      program_show(bytes + i, count - i);
      return;
    }
    // What the ring takes is queued as one run, so the handler sends it in
    // one interrupt, not one per byte, and the modem registers are looked
    // at once for it; the console then shows the same run.
    size_t left = count - i;
    size_t queued = size_t(com_put_run(bytes + i, left < COM_TX_SIZE ? int(left) : COM_TX_SIZE));
    program_show(bytes + i, queued);
    i += queued;
    if (i < count && com_tx_room() == 0) {  // the caller takes nothing for now
      com_putc(bytes[i]);
      remote = modem_up();
      con_putc(bytes[i++]);
    }
  }
}
