// What a program's output leaves behind on the caller's terminal: modes
// it switched on (attributes, a scroll region, origin mode, a hidden
// cursor, the application keypad and cursor keys) and whether it began a
// file transfer. The bridge reads every byte of it on the way to the
// caller, so it knows the cursor-key mode the program's keys must follow,
// what to put back before the menu, and when the caller's side may still
// send a transfer's last frames.
#include <cstring>

#include "host/linux/program/program.h"

enum : uint8_t { MODES_TEXT, MODES_ESCAPE, MODES_CSI };

void modes_reset(ProgramModes &modes) { modes = ProgramModes{}; }

// A finished control sequence: its final byte, whether it had the private
// mark, and its parameters.
static void modes_sequence(ProgramModes &m, uint8_t final) {
  int count = m.paramCount + 1;
  if (m.privateMark && (final == 'h' || final == 'l')) {
    bool on = final == 'h';
    for (int i = 0; i < count && i < PROGRAM_MODES_PARAMS; i++) {
      switch (m.params[i]) {
        case 1: m.cursorKeys = on; break;
        case 6: m.origin = on; break;
        case 25: m.cursorHidden = !on; break;
      }
    }
    return;
  }
  if (m.privateMark) return;
  if (final == 'm') {
    // Only a plain reset leaves the attributes as they were.
    bool reset = true;
    for (int i = 0; i < count && i < PROGRAM_MODES_PARAMS; i++)
      if (m.params[i] != 0) reset = false;
    m.attributes = !reset;
  } else if (final == 'r') {
    m.scrollRegion = m.paramCount > 0 || m.params[0] != 0;
  }
}

// Whether the program sends files, and whether its end still owes the
// "over and out" that follows a sender's ZFIN.
static void modes_zmodem(ProgramModes &m, uint8_t b) {
  TransferSign sign = transfer_watch(m.zmodem, b);
  if (m.zmodem.type != TRANSFER_NO_TYPE) {
    // Only the sender says over and out.
    if (m.zmodem.type == TRANSFER_ZRQINIT) m.sender = true;
    if (m.zmodem.type == TRANSFER_ZRINIT) m.sender = false;
    m.overPending = m.sender && m.zmodem.type == TRANSFER_ZFIN;
    return;
  }
  if (sign == TransferSign::Over) m.overPending = false;
}

// Where text outside any sequence or header ends: such a byte changes
// nothing, so a run of it is passed over at once, up to the next byte that
// may begin or end something (ESC, CAN, SUB, and the star a ZMODEM header
// opens with). i itself when the reader is inside something. The O's count
// only after a sender's ZFIN, when nothing is passed over.
static size_t modes_text_end(const ProgramModes &m, const uint8_t *bytes, size_t i, size_t count) {
  if (m.state != MODES_TEXT || m.zmodem.matched != 0 || m.overPending) return i;
  while (i < count && bytes[i] != 0x1B && bytes[i] != 0x18 && bytes[i] != 0x1A && bytes[i] != '*') i++;
  return i;
}

void modes_feed(ProgramModes &m, const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; i++) {
    i = modes_text_end(m, bytes, i, count);
    if (i == count) break;
    uint8_t b = bytes[i];
    modes_zmodem(m, b);
    if (b == 0x1B) {
      m.state = MODES_ESCAPE;
      continue;
    }
    if (b == 0x18 || b == 0x1A) {  // CAN and SUB end any sequence
      m.state = MODES_TEXT;
      continue;
    }
    switch (m.state) {
      case MODES_TEXT:
        break;
      case MODES_ESCAPE:
        m.state = MODES_TEXT;
        if (b == '[') {
          m.state = MODES_CSI;
          m.privateMark = false;
          m.paramCount = 0;
          memset(m.params, 0, sizeof m.params);
        } else if (b == '=') {
          m.keypad = true;
        } else if (b == '>') {
          m.keypad = false;
        } else if (b == 'c') {  // the terminal's full reset
          m = ProgramModes{};
        }
        break;
      case MODES_CSI:
        if (b >= '0' && b <= '9') {
          if (m.paramCount < PROGRAM_MODES_PARAMS) {  // past the last, dropped
            uint16_t &p = m.params[m.paramCount];
            if (p < 10000) p = uint16_t(p * 10 + (b - '0'));
          }
        } else if (b == ';') {
          if (m.paramCount < PROGRAM_MODES_PARAMS) m.paramCount++;
        } else if (b == '?') {
          m.privateMark = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          m.state = MODES_TEXT;
          modes_sequence(m, b);
        } else if (b < 0x20 || b > 0x7E) {
          if (b >= 0x80) m.state = MODES_TEXT;  // no sequence after all
        }
        break;
    }
  }
}

size_t modes_restore(const ProgramModes &m, char *out, size_t size) {
  const char *parts[6];
  int n = 0;
  if (m.origin) parts[n++] = "\x1b[?6l";
  if (m.scrollRegion) parts[n++] = "\x1b[r";
  if (m.attributes) parts[n++] = "\x1b[0m";
  if (m.cursorHidden) parts[n++] = "\x1b[?25h";
  if (m.cursorKeys) parts[n++] = "\x1b[?1l";
  if (m.keypad) parts[n++] = "\x1b>";
  size_t used = 0;
  for (int i = 0; i < n; i++) {
    size_t len = strlen(parts[i]);
    if (used + len > size) break;
    memcpy(out + used, parts[i], len);
    used += len;
  }
  return used;
}
