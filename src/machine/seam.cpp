// Where the machine only passes the door's word to the host: the call's
// record, which the host keeps as the board's log, and the wiring of the
// line behind a UART, which the host opens. Nothing here is hardware.
#include "host/host.h"
#include "machine/callnote.h"
#include "machine/dos.h"
#include "machine/uart.h"

// --- the call's record ----------------------------------------------------------

void call_note_node(int number) { host_set_node(number); }
void call_note_drop_file(const char *path) {
  char resolved[DOS_MAX_PATH];
  if (dos_resolve(path, resolved, sizeof resolved)) host_set_drop_file(resolved);
}
void call_note_caller(const char *name) { host_call_caller(name); }
void call_note_menu(const char *name) { host_call_menu(name); }
void call_note_mark(const char *what) { host_call_mark(what); }
void call_note_end(const char *how) { host_call_end(how); }
void call_note_chat(bool on) { host_call_chat(on); }
void call_note_end_time(int32_t second) { host_call_end_time(second); }
void call_note_size(int cols, int rows) { host_call_size(cols, rows); }
void call_note_caller_on_stdio() { host_caller_on_stdio(); }
void call_note_program(const char *name, bool ansi, uint16_t speed, int32_t secondsLeft) {
  host_call_facts(HostCallFacts{name, ansi, speed, secondsLeft});
}
void call_note_no_local_screen() { host_screen_local_off(); }
void call_note_text_from_utf8(const char *text, char *out, size_t size) {
  host_text_from_utf8(text, out, size);
}

// --- the line behind a UART -----------------------------------------------------

bool uart_wire(int com, const char *setting, LineNeed need, char *why, int size) {
  return host_line_wire(com, setting, need, why, size);
}

bool uart_stdio_is_caller() { return host_stdio_is_caller(); }

bool uart_line_is_stdio(int com) { return host_line_is_stdio(com); }

const char *uart_line_trouble() { return host_line_trouble(); }

void uart_utf8(int com) { host_line_utf8(com); }

void uart_line_local(int com) { host_line_local(com); }
