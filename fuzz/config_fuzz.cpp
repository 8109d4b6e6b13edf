// Feeds one input to everything that reads start-up files: the
// configuration line reader, the drop-file readers (BBSDEV.DRP's parse on
// its own too) and load_config itself, with the input standing in for
// PELLORA.CFG and every drop file.
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../tests/support/door_state.h"
#include "door_fuzz.h"
#include "host/test/test_host.h"
#include "machine/cpu.h"
#include "machine/dos.h"
#include "serial/com.h"
#include "session/session.h"

namespace {

jmp_buf programEnd;

// load_config ends the program when the drop file cannot be read; come
// back here instead so the next input can run.
void catch_exit(int) { longjmp(programEnd, 1); }

void write_file(const char *name, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(name, "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void check_session() {
  check(std::memchr(DoorSession.callerName, 0,
                    sizeof DoorSession.callerName) != nullptr,
        "callerName unterminated");
  check(DoorSession.ansiGraphics == 0 || DoorSession.ansiGraphics == 1,
        "ansiGraphics not 0 or 1");
}

// A file left open would take handle 0 from the next open.
void check_all_closed() {
  int handle = dos_open("FUZZ.IN");
  check(handle == 0, "a file was left open");
  dos_close(handle);
}

void fresh_machine() { door_power_on(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  doorfuzz::enter_scratch_dir("config-fuzz");
  testhost::set_exit_hook(catch_exit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fresh_machine();
  write_file("FUZZ.IN", data, size);

  int handle = dos_open("FUZZ.IN");
  check(handle == 0, "open");
  while (const char *line = read_config_line(handle)) {
    size_t n = std::strlen(line);
    check(n >= 1 && n <= 81, "line length");
    check(!blank(line[0]) && !blank(line[n - 1]), "line not trimmed");
    check(line[0] != ';', "comment returned");
  }
  check_all_closed();

  // What the BBSDEV.DRP parse takes is in range; what it refuses says why.
  BbsdevDrop drop;
  char why[160] = "";
  if (bbsdev_parse(reinterpret_cast<const char *>(data), size, 1800000000, &drop, why,
                   sizeof why)) {
    check(drop.cols >= 1 && drop.cols <= 65535 && drop.rows >= 1 && drop.rows <= 65535,
          "BBSDEV.DRP size out of range");
    check(drop.seconds >= 0, "BBSDEV.DRP time negative");
    check(drop.node >= 0 && drop.node <= 65535, "BBSDEV.DRP node out of range");
    check(std::memchr(drop.alias, 0, sizeof drop.alias) != nullptr, "alias unterminated");
  } else {
    check(std::strncmp(why, "line ", 5) == 0, "BBSDEV.DRP refused without its line");
    for (const char *c = why; *c; c++) check(*c >= ' ' && *c < 0x7F, "raw byte in a reason");
  }

  int (*const readers[])(const char *) = {read_chain_txt, read_door_sys,
                                          read_dorinfo, read_bbsdev_drp};
  for (auto reader : readers) {
    DoorSession = DoorSessionRecord{};
    int result = reader("FUZZ.IN");
    check(result == 0 || result == 1, "reader result");
    check_session();
    check_all_closed();
  }

  fresh_machine();
  write_file("PELLORA.CFG", data, size);
  write_file("CHAIN.TXT", data, size);
  write_file("DOOR.SYS", data, size);
  write_file("DORINFO1.DEF", data, size);
  write_file("BBSDEV.DRP", data, size);
  if (setjmp(programEnd) == 0) {
    int result = load_config("PELLORA.CFG");
    check(result == 0 || result == 1, "load_config result");
    check_all_closed();
  }
  check_session();
  fresh_machine();
  return 0;
}
