// The command line: one row per option and the parser that reads argv
// against the rows. Sysops type what their board's documentation or an old
// door kit taught them, so each option has its spellings: short, long
// (also --opt=VALUE), door-kit words in any case, and /X<value>.
#include "session/options.h"

#include "door/door.h"
#include "kit/ascii.h"
#include "kit/number.h"
#include "kit/quote.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The record the parser fills; the rest of the door reads it as DoorOptions.
static DoorOptionsRecord options;
const DoorOptionsRecord &DoorOptions = options;

// Why the drop file's node line gave no node, "" when it did or was blank.
static char dropNodeNote[OPTIONS_TEXT_SIZE + 64];

void options_set_drop_node(int32_t node) {
  options.dropNode = node;
  dropNodeNote[0] = '\0';
}

void options_set_drop_node_note(const char *note) {
  std::snprintf(dropNodeNote, sizeof dropNodeNote, "%s", note);
}

enum class OptionValue : uint8_t { None, Required, Optional };

// Stores an option's value (nullptr when an optional value was left out).
// Returns nullptr when taken, else what is wrong with the value.
using OptionStore = const char *(*)(const char *value);

struct OptionRow {
  const char *shortName;    // "-D", or nullptr
  const char *longName;     // "--dropfile", or nullptr
  const char *kitNames[2];  // door-kit words, matched in any case
  char slashLetter;         // 'D' for /D<value> in any case, or 0
  OptionValue value;
  const char *valueName;  // how --help shows the value
  const char *help;
  OptionStore store;
};

enum : int32_t { NODE_MAX = 65535, FD_MAX = 65535 };

static const char *copy_text(char *to, const char *value) {
  if (std::strlen(value) >= OPTIONS_TEXT_SIZE) return "too long";
  std::strcpy(to, value);
  return nullptr;
}

// Plain decimal digits within [low, high]; no sign, no blanks.
static bool read_number(const char *text, int32_t low, int32_t high, int32_t *out) {
  int64_t n = 0;
  if (!kit_digits(text, low, high, &n)) return false;
  *out = int32_t(n);
  return true;
}

static const char *store_dropfile(const char *value) {
  if (options.guest[0]) return "cannot be used with --guest";
  return copy_text(options.dropPath, value);
}

// A name shown on the caller's status row and written to the call log: no
// control bytes, not only blanks, and no longer than the call record holds.
static const char *store_guest(const char *value) {
  if (options.dropPath[0]) return "cannot be used with -D";
  bool blank = true;
  for (const char *c = value; *c; c++) {
    if ((unsigned char)*c < 32 || *c == 127) return "not a name (control character)";
    if (*c != ' ') blank = false;
  }
  if (blank) return "not a name (only blanks)";
  if (std::strlen(value) >= OPTIONS_GUEST_SIZE) return "too long (at most 49 characters)";
  std::strcpy(options.guest, value);
  return nullptr;
}

static const char *store_minutes(const char *value) {
  return read_number(value, 1, GUEST_MINUTES_MAX, &options.minutes)
             ? nullptr
             : "not a number of minutes (1-1440)";
}

static const char *store_enforce_time(const char *) {
  options.enforceTime = true;
  return nullptr;
}

static const char *store_program_idle(const char *value) {
  return read_number(value, 1, PROGRAM_IDLE_MAX, &options.programIdle)
             ? nullptr
             : "not a number of seconds (1-86400)";
}

static const char *store_node(const char *value) {
  return read_number(value, 1, NODE_MAX, &options.node) ? nullptr
                                                            : "not a node number (1-65535)";
}

static const char *store_socket(const char *value) {
  if (options.line[0]) return "cannot be used with --line";
  return read_number(value, 0, FD_MAX, &options.socketFd) ? nullptr
                                                              : "not a descriptor number";
}

static const char *store_line(const char *value) {
  if (options.socketFd >= 0) return "cannot be used with -H";
  return copy_text(options.line, value);
}

static const char *store_raw(const char *) {
  if (options.telnet >= 0) return "cannot be used with --telnet";
  options.telnet = 0;
  return nullptr;
}

static const char *store_telnet(const char *) {
  if (options.telnet >= 0) return "cannot be used with --raw";
  options.telnet = 1;
  return nullptr;
}

static const char *store_utf8(const char *) {
  options.utf8 = true;
  return nullptr;
}

static const char *store_check(const char *value) {
  options.check = true;
  return value ? copy_text(options.checkDir, value) : nullptr;
}

static const char *store_attach(const char *value) {
  options.attach = true;
  return value ? copy_text(options.attachTo, value) : nullptr;
}

static const char *store_nodes(const char *) {
  options.nodes = true;
  return nullptr;
}

static const char *store_web(const char *value) { return copy_text(options.web, value); }

static const char *store_web_dir(const char *value) {
  return copy_text(options.webDir, value);
}

static const char *store_web_public(const char *) {
  options.webPublic = true;
  return nullptr;
}

static const char *store_web_keys(const char *) {
  options.webKeys = true;
  return nullptr;
}

static const char *store_log(const char *value) { return copy_text(options.logTo, value); }

static const char *store_record(const char *value) { return copy_text(options.record, value); }

static const char *store_record_keys(const char *) {
  options.recordKeys = true;
  return nullptr;
}

static const char *store_play(const char *value) { return copy_text(options.play, value); }

static const char *store_config(const char *value) {
  return copy_text(options.configPath, value);
}

static const char *store_run_direct(const char *) {
  options.runDirect = true;
  return nullptr;
}

static const char *store_help(const char *) {
  options.help = true;
  return nullptr;
}

static const char *store_version(const char *) {
  options.version = true;
  return nullptr;
}

static const OptionRow optionTable[] = {
    {"-D", "--dropfile", {"-DROPFILE", nullptr}, 'D', OptionValue::Required, "PATH",
     "the drop file, or the directory that holds it", store_dropfile},
    {"-N", "--node", {"-NODE", nullptr}, 'N', OptionValue::Required, "N",
     "the node number (else SBBSNNUM, TASK, the drop file's, or 1)", store_node},
    {"-H", "--socket", {"-SOCKET", "-HANDLE"}, 'H', OptionValue::Required, "FD",
     "the caller is on the inherited socket FD", store_socket},
    {nullptr, "--line", {}, 0, OptionValue::Required, "SETTING",
     "the caller's line as PELLORA_COMn: stdio, fd:N, "
     "tcp-listen:[HOST:]PORT, tcp:HOST:PORT, unix:PATH, a device", store_line},
    {nullptr, "--raw", {}, 0, OptionValue::None, nullptr,
     "no telnet on the caller's line", store_raw},
    {nullptr, "--telnet", {}, 0, OptionValue::None, nullptr,
     "telnet on the caller's line", store_telnet},
    {nullptr, "--utf8", {}, 0, OptionValue::None, nullptr,
     "the caller's terminal speaks UTF-8 (as ,utf8 on every line)", store_utf8},
    {nullptr, "--run-direct", {}, 0, OptionValue::None, nullptr,
     "a program run from the menu gets the caller's line itself", store_run_direct},
    {nullptr, "--check", {}, 0, OptionValue::Optional, "[DIR]",
     "check the menus of the board in DIR (or here) and end", store_check},
    {nullptr, "--attach", {}, 0, OptionValue::Optional, "[N|PATH]",
     "show a running node's screen here and drive its keyboard", store_attach},
    {nullptr, "--nodes", {}, 0, OptionValue::None, nullptr, "list the nodes running and end",
     store_nodes},
    {nullptr, "--guest", {}, 0, OptionValue::Required, "NAME",
     "a caller NAME with ANSI, no drop file read", store_guest},
    {nullptr, "--minutes", {}, 0, OptionValue::Required, "N",
     "the guest's time in minutes (default 60, at most 1440)", store_minutes},
    {nullptr, "--enforce-time", {}, 0, OptionValue::None, nullptr,
     "end the call when the caller's time is up (a guest's always is)", store_enforce_time},
    {nullptr, "--program-idle", {}, 0, OptionValue::Required, "N",
     "end the call when a program gets no key for N seconds", store_program_idle},
    {nullptr, "--web", {}, 0, OptionValue::Required, "[ADDR:]PORT",
     "serve the nodes' screens to a browser (or unix:PATH)", store_web},
    {nullptr, "--web-dir", {}, 0, OptionValue::Required, "DIR",
     "--web: the nodes' sockets are in DIR", store_web_dir},
    {nullptr, "--web-public", {}, 0, OptionValue::None, nullptr,
     "--web: may listen on an address beyond loopback", store_web_public},
    {nullptr, "--web-keys", {}, 0, OptionValue::None, nullptr,
     "--web: a node's page takes the sysop's keys", store_web_keys},
    {nullptr, "--log", {}, 0, OptionValue::Required, "FILE|-|none",
     "the call log: a file, standard error or none", store_log},
    {nullptr, "--record", {}, 0, OptionValue::Required, "DIR",
     "record each call in DIR (or --web: list DIR's recordings)", store_record},
    {nullptr, "--record-keys", {}, 0, OptionValue::None, nullptr,
     "--record: the caller's keys are recorded too", store_record_keys},
    {nullptr, "--play", {}, 0, OptionValue::Required, "FILE",
     "play a call's recording on this terminal and end", store_play},
    {"-c", "--config", {}, 0, OptionValue::Required, "FILE",
     "the configuration file instead of PELLORA.CFG", store_config},
    {"-h", "--help", {}, 0, OptionValue::None, nullptr, "this text", store_help},
    {nullptr, "--version", {}, 0, OptionValue::None, nullptr, "the door's version",
     store_version},
};
enum : size_t { OPTION_COUNT = sizeof optionTable / sizeof optionTable[0] };

void options_reset() {
  options = DoorOptionsRecord{};
  dropNodeNote[0] = '\0';
}

// One argument matched to a row: the spelling used (for messages) and the
// value that came attached to it, if any.
struct OptionMatch {
  int row = -1;
  char spelling[32] = "";
  const char *attached = nullptr;
};

static void set_spelling(OptionMatch *m, const char *text, size_t length) {
  if (length >= sizeof m->spelling) length = sizeof m->spelling - 1;
  std::memcpy(m->spelling, text, length);
  m->spelling[length] = '\0';
}

static OptionMatch match_long(const char *arg) {
  OptionMatch m;
  const char *equals = std::strchr(arg, '=');
  size_t length = equals ? size_t(equals - arg) : std::strlen(arg);
  set_spelling(&m, arg, length);
  for (size_t r = 0; r < OPTION_COUNT; r++) {
    const char *name = optionTable[r].longName;
    if (name && std::strlen(name) == length && std::strncmp(name, arg, length) == 0) {
      m.row = int(r);
      if (equals) m.attached = equals + 1;
    }
  }
  return m;
}

// Door-kit words first (-NODE must not read as -N with "ODE"), then short
// options, whose value may follow at once (-N3).
static OptionMatch match_short(const char *arg) {
  OptionMatch m;
  for (size_t r = 0; r < OPTION_COUNT; r++)
    for (const char *kit : optionTable[r].kitNames)
      if (kit && kit_same_blind(kit, arg)) {
        m.row = int(r);
        set_spelling(&m, arg, std::strlen(arg));
        return m;
      }
  set_spelling(&m, arg, 2);
  for (size_t r = 0; r < OPTION_COUNT; r++) {
    const char *name = optionTable[r].shortName;
    if (!name || std::strncmp(name, arg, 2) != 0) continue;
    if (arg[2] == '\0') {
      m.row = int(r);
    } else if (optionTable[r].value != OptionValue::None) {
      m.row = int(r);
      m.attached = arg + 2;
    }
    return m;
  }
  set_spelling(&m, arg, std::strlen(arg));
  return m;
}

static OptionMatch match_slash(const char *arg) {
  OptionMatch m;
  set_spelling(&m, arg, 2);
  for (size_t r = 0; r < OPTION_COUNT; r++)
    if (optionTable[r].slashLetter && kit_upper(arg[1]) == optionTable[r].slashLetter) {
      m.row = int(r);
      m.attached = arg + 2;
    }
  return m;
}

static bool fail(char *error, size_t size, const char *spelling, const char *what) {
  std::snprintf(error, size, "%s: %s", spelling, what);
  return false;
}

bool options_parse(int argc, const char *const *argv, char *error, size_t size) {
  options_reset();
  bool seen[OPTION_COUNT] = {};
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    OptionMatch m;
    if (std::strncmp(arg, "--", 2) == 0) {
      m = match_long(arg);
    } else if (arg[0] == '-' && arg[1] != '\0') {
      m = match_short(arg);
    } else if (arg[0] == '/' && arg[1] != '\0') {
      m = match_slash(arg);
    } else {
      return fail(error, size, arg, "not an option");
    }
    if (m.row < 0) return fail(error, size, arg, "unknown option (see --help)");
    const OptionRow &row = optionTable[m.row];
    if (seen[m.row]) return fail(error, size, m.spelling, "given twice");
    seen[m.row] = true;

    const char *value = m.attached;
    if (row.value == OptionValue::None && value)
      return fail(error, size, m.spelling, "takes no value");
    if (row.value == OptionValue::Required && !value) {
      if (i + 1 < argc) value = argv[++i];
    } else if (row.value == OptionValue::Optional && !value) {
      // An optional value is the next argument unless that is an option.
      if (i + 1 < argc && argv[i + 1][0] != '-') value = argv[++i];
    }
    if (row.value != OptionValue::None && value && *value == '\0') value = nullptr;
    if (row.value == OptionValue::Required && !value)
      return fail(error, size, m.spelling, "needs a value (see --help)");
    const char *wrong = row.store(value);
    if (wrong) {
      char what[OPTIONS_ERROR_SIZE];
      if (value)
        std::snprintf(what, sizeof what, "%s: %s", wrong, value);
      else
        std::snprintf(what, sizeof what, "%s", wrong);
      return fail(error, size, m.spelling, what);
    }
  }
  if (options.minutes > 0 && !options.guest[0])
    return fail(error, size, "--minutes", "only with --guest");
  // The directory may come from PELLORA_RECORD, as --record's does.
  const char *recordEnv = std::getenv("PELLORA_RECORD");
  if (options.recordKeys && !options.record[0] && !(recordEnv && *recordEnv))
    return fail(error, size, "--record-keys", "needs --record or PELLORA_RECORD");
  if (!options.web[0]) {
    if (options.webDir[0]) return fail(error, size, "--web-dir", "needs --web");
    if (options.webPublic) return fail(error, size, "--web-public", "needs --web");
    if (options.webKeys) return fail(error, size, "--web-keys", "needs --web");
  }
  return true;
}

void options_help(char *out, size_t size) {
  size_t used = 0;
  auto put = [&](const char *text) {
    int n = std::snprintf(out + used, size - used, "%s", text);
    if (n > 0) used += size_t(n) < size - used ? size_t(n) : size - used - 1;
  };
  put("Usage: pellora [OPTION]...\n"
      "A menu door: the board starts it for one caller after writing a drop file.\n"
      "With no options the drop file is the one BBSDEV_DRP names, else the one\n"
      "PELLORA.CFG names.\n\n");
  for (const OptionRow &row : optionTable) {
    char spellings[64];
    const char *valueName = row.valueName ? row.valueName : "";
    const char *gap = row.valueName ? " " : "";
    if (row.shortName)
      std::snprintf(spellings, sizeof spellings, "  %s, %s%s%s", row.shortName,
                    row.longName, gap, valueName);
    else
      std::snprintf(spellings, sizeof spellings, "      %s%s%s", row.longName, gap,
                    valueName);
    char line[256];
    std::snprintf(line, sizeof line, "%-26s%s\n", spellings, row.help);
    put(line);
  }
  put("\nLong options also take their value as --opt=VALUE. Door-kit spellings\n"
      "work too, in any case:\n ");
  for (const OptionRow &row : optionTable)
    for (const char *kit : row.kitNames)
      if (kit) {
        char word[48];
        std::snprintf(word, sizeof word, " %s %s", kit, row.valueName);
        put(word);
      }
  for (const OptionRow &row : optionTable)
    if (row.slashLetter) {
      char word[48];
      std::snprintf(word, sizeof word, " /%c<%s>", row.slashLetter, row.valueName);
      put(word);
    }
  put("\n");
}

bool options_doc(size_t i, OptionDoc *out) {
  if (i >= OPTION_COUNT) return false;
  const OptionRow &row = optionTable[i];
  *out = OptionDoc{row.shortName, row.longName, row.valueName, row.help};
  return true;
}

const char *options_version() { return "pellora " DOOR_VERSION "\n"; }

int32_t options_guest_minutes() {
  return options.minutes > 0 ? options.minutes : int32_t(GUEST_MINUTES);
}

bool options_line_given() { return options.socketFd >= 0 || options.line[0] != '\0'; }

static int32_t env_node(const char *name) {
  const char *text = std::getenv(name);
  int32_t node = 0;
  if (text && read_number(text, 1, NODE_MAX, &node)) return node;
  return 0;
}

// A variable the board set that holds something other than a node number.
static bool env_node_wrong(const char *name) {
  const char *text = std::getenv(name);
  return text && text[0] && env_node(name) == 0;
}

// The board's variable goes to the sysop's terminal: a control in it (C1
// too) shows as '?'.
static void env_node_note(char *out, size_t size, const char *name) {
  static constexpr KitQuote ENV_VALUE{'?', '?', true, false, size_t(-1), nullptr, false};
  char shown[48];
  kit_quote(shown, sizeof shown, std::getenv(name), 40, ENV_VALUE);
  std::snprintf(out, size, "%s is \"%s\"%s", name, shown,
                std::strlen(std::getenv(name)) > 40 ? "..." : "");
}

// The board's environment names the node it started the door for, in these
// variables, in this order; a drop file's number may be stale or shared by
// nodes, so it comes after.
static const char *const NODE_VARIABLES[] = {"SBBSNNUM", "TASK"};

int32_t options_node() {
  if (options.node > 0) return options.node;
  for (const char *name : NODE_VARIABLES) {
    int32_t node = env_node(name);
    if (node > 0) return node;
  }
  if (DoorOptions.dropNode > 0) return DoorOptions.dropNode;
  return 1;
}

// The sources in the order options_node consults them; the first that is
// set but is not a node number is the one the sysop needs to hear about.
bool options_node_trouble(char *out, size_t size) {
  out[0] = '\0';
  if (options.node > 0) return false;
  for (const char *name : NODE_VARIABLES) {
    if (env_node_wrong(name)) {
      env_node_note(out, size, name);
      return true;
    }
    if (env_node(name) > 0) return false;
  }
  if (options.dropNode > 0 || !dropNodeNote[0]) return false;
  std::snprintf(out, size, "%s", dropNodeNote);
  return true;
}
