// The door's bytes to a UTF-8 caller: each goes out as its UTF-8 form. On a
// telnet line too: UTF-8 never holds the byte telnet escapes, so telnet
// would hand the form back unchanged. A program's bytes go as
// lines_program_start says, and a ZMODEM transfer's untouched: those may
// hold any byte, and telnet escapes them.
#include <cstddef>
#include <cstdlib>

#include "host/linux/line/line.h"
#include "host/linux/line/lines.h"

void host_text_from_utf8(const char *text, char *out, size_t size) {
  utf8_text_to_cp437(text, out, size);
}

static void send_untouched(Line &line, uint8_t byte) {
  if (line.telnet)
    line_telnet_send(line, byte);
  else
    line_append_output(line, &byte, 1);
}

// A program's byte outside a transfer, by the charset it runs with.
static void send_program_byte(Line &line, uint8_t byte) {
  uint8_t form[UTF8_PASS_MAX];
  size_t n;
  if (LineCharset(line.programCharset) == LineCharset::Cp437) {
    n = utf8_from_cp437(byte, form);
  } else {
    bool held = line.utf8Out.count > 0;
    n = utf8_pass(line.utf8Out, byte, form);
    if (!held && line.utf8Out.count > 0) line.heldSerial++;
  }
  line_append_output(line, form, n);
}

static void transfer_begins(Line &line) {
  line.transfer = true;
  line.transferEnding = false;
}

// A sign seen during a transfer, from either side: the session's ZFIN, and
// the sender's "OO" after it, end it.
static void transfer_sign(Line &line, TransferSign sign) {
  if (sign == TransferSign::Finish) line.transferEnding = true;
  if (sign == TransferSign::Over && line.transferEnding) {
    line.transfer = false;
    line.transferEnding = false;
  }
}

void line_utf8_send(Line &line, uint8_t byte) {
  if (!line.program) {
    uint8_t form[UTF8_MAX_FROM_CP437];
    size_t n = utf8_from_cp437(byte, form);
    line_append_output(line, form, n);
    return;
  }
  if (LineCharset(line.programCharset) == LineCharset::Raw) {
    send_untouched(line, byte);
    return;
  }
  TransferSign sign = transfer_watch(line.watchOut, byte);
  if (line.transfer) {
    send_untouched(line, byte);
    transfer_sign(line, sign);
    return;
  }
  if (sign == TransferSign::Header) {
    // The ZDLE held back goes out with its B, as the header's own.
    line.zdleHeld = false;
    transfer_begins(line);
    send_untouched(line, TRANSFER_ZDLE);
    send_untouched(line, byte);
    return;
  }
  if (line.zdleHeld) {
    line.zdleHeld = false;
    send_program_byte(line, TRANSFER_ZDLE);
  }
  if (byte == TRANSFER_ZDLE && line.watchOut.matched == TRANSFER_AFTER_ZDLE) {
    line.zdleHeld = true;  // as CP437 it would be an arrow, not a ZDLE
    line.heldSerial++;
    return;
  }
  send_program_byte(line, byte);
}

void line_utf8_watch_input(Line &line, uint8_t byte) {
  if (!line.program || LineCharset(line.programCharset) == LineCharset::Raw) return;
  TransferSign sign = transfer_watch(line.watchIn, byte);
  if (line.transfer)
    transfer_sign(line, sign);
  else if (sign == TransferSign::Header)
    transfer_begins(line);
}

bool line_utf8_holds(const Line &line) { return line.zdleHeld || line.utf8Out.count > 0; }

void line_utf8_release(Line &line) {
  if (line.zdleHeld) {
    line.zdleHeld = false;
    send_program_byte(line, TRANSFER_ZDLE);
  }
  uint8_t form[UTF8_PASS_MAX];
  line_append_output(line, form, utf8_pass_flush(line.utf8Out, form));
}

LineCharset lines_charset_of(const char *command) {
  return line_charset_from(command, getenv("PELLORA_CP437"), getenv("PELLORA_RAW"));
}
