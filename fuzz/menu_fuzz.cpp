// A whole call over arbitrary menu files: the door starts on COM1, the
// caller presses the keys the input begins with, and the menu loop reads
// MAIN.MNU, SUB.MNU and a text shown by TYPE and MORE, all cut from the
// input. Every call must end with 0 or 99 and hand the port back.
//
// Input: one byte (bit 0: ANSI caller; bits 1-5: key count; bits 6-7: not
// all 0 lets the idle time-out end the call), the keys, then
// MAIN.MNU, SUB.MNU and TEXT separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "door_fuzz.h"
#include "machine/pic.h"
#include "machine/uart.h"
#include "menu/menu.h"
#include "session/session.h"

namespace {

using doorfuzz::check;

void write_file(const char *name, const std::string &content) {
  // Most runs change one file; rewriting the others would double the time.
  static std::map<std::string, std::string> written;
  auto it = written.find(name);
  if (it != written.end() && it->second == content) return;
  written[name] = content;
  FILE *f = std::fopen(name, "wb");
  if (!f) std::abort();
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// Keeps a menu file's names inside the scratch directory and keeps RUN out,
// since a RUN entry would hand the fuzzer's bytes to the shell. CRs go
// first: the reader drops them, so "RU\rN" would read as RUN.
std::string tame_menu(std::string menu) {
  std::string out;
  for (char c : menu) {
    if (c == '\r') continue;
    if (c == '/' || c == '\\' || c == ':') c = '_';
    out += c;
    size_t n = out.size();
    if (n >= 3 && (out[n - 3] | 0x20) == 'r' && (out[n - 2] | 0x20) == 'u' &&
        (out[n - 1] | 0x20) == 'n')
      out[n - 1] = '_';
  }
  return out;
}

std::string door_sys(bool ansi) {
  std::string s = "COM1:\r\n19200\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nC:\\BBS\r\n";
  s += "FUZZ CALLER\r\n";
  for (int line = 11; line <= 18; line++) s += "0\r\n";
  return s + "60\r\n" + (ansi ? "GR\r\n" : "NG\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  doorfuzz::enter_scratch_dir("menu-fuzz");
  write_file("PELLORA.CFG", "Fuzz board\nSysop\n.\nDOOR.SYS\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *at = data + 1, *end = data + size;
  bool ansi = data[0] & 1;
  size_t keys = (data[0] >> 1) & 31;
  if (keys > size_t(end - at)) keys = size_t(end - at);
  std::string script(reinterpret_cast<const char *>(at), keys);
  at += keys;
  std::string mainMenu = tame_menu(doorfuzz::next_part(at, end));
  std::string subMenu = tame_menu(doorfuzz::next_part(at, end));
  std::string text = doorfuzz::next_part(at, end);

  write_file("DOOR.SYS", door_sys(ansi));
  write_file("MAIN.MNU", mainMenu);
  write_file("SUB.MNU", subMenu);
  for (const char *name : {"TEXT", "TEXT.BBS", "TEXT.ANS"}) write_file(name, text);

  doorfuzz::fresh_door();
  UartRegisters powerOn = uart_registers(0);
  uint8_t picPowerOn = pic_read(PIC_DATA);
  for (char key : script) testhost::caller_at_idle(std::string(1, key));
  // Past its keys the call ends by a lost carrier or, less often since it
  // costs three virtual minutes of waits, by the idle time-out.
  if (!(data[0] & 0xC0)) testhost::carrier_at_idle(false);

  if (setjmp(doorfuzz::programEnd) == 0) door_main();

  int code = doorfuzz::exitCode;
  check(code == 0 || code == 99, "exit code other than 0 or 99");
  UartRegisters after = uart_registers(0);
  check(after.mcr == powerOn.mcr && after.ier == powerOn.ier, "UART not restored");
  check((pic_read(PIC_DATA) & 0x10) == (picPowerOn & 0x10), "IRQ 4 mask not restored");
  check(cpu_get_vector(0x0C) != com_isr, "vector left on the driver");
  check(testhost::clock_now() - testhost::START_CLOCK <
            int32_t(keys + 1) * 181 + 60,
        "the call outlived its keys and idle time-outs");
  doorfuzz::end_run();
  return 0;
}
