// The menu checker over arbitrary boards: PELLORA.CFG, the drop file and
// three menus (MAIN.MNU, A.MNU, B.MNU, which may name each other) cut from
// the input at NUL bytes. Whatever they hold, the checker ends with 0 or 1,
// prints its summary last, and prints at most its cap of findings per file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/check/check.h"
#include "door_fuzz.h"

namespace {

using doorfuzz::check;

// Names stay inside the scratch directory: no separators, no drive.
void write_file(const char *name, std::string content) {
  for (char &c : content)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  FILE *f = std::fopen(name, "wb");
  if (!f) std::abort();
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  doorfuzz::enter_scratch_dir("check-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *at = data, *end = data + size;
  const char *names[] = {"PELLORA.CFG", "DOOR.SYS", "MAIN.MNU", "A.MNU", "B.MNU"};
  for (const char *name : names) write_file(name, doorfuzz::next_part(at, end));

  doorfuzz::fresh_door();
  int code = check_board();
  check(code == 0 || code == 1, "exit code 0 or 1");
  const std::string &out = testhost::printed();
  check(!out.empty() && out.back() == '\n', "output ends a line");
  size_t last = out.rfind('\n', out.size() - 2);
  std::string summary = out.substr(last == std::string::npos ? 0 : last + 1);
  check(summary.find(" checked: ") != std::string::npos, "summary last");
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // PELLORA.CFG, the drop file and three menus, each capped, plus the notes
  // that say a cap was reached and the summary.
  check(lines <= 5 * (CHECK_SHOWN_PER_FILE + 1) + 1, "findings capped per file");
  doorfuzz::end_run();
  return 0;
}
