// The record of this node's call as the board's side keeps it: who is on,
// the menu, when the call began, the last key, and how it ended.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "host/host.h"
#include "host/linux/node/node.h"
#include "host/linux/node/safe_text.h"
#include "kit/number.h"

static int nodeNumber;  // 0: not given
static char callerName[64];
static char menuName[16];
static char endHow[400];  // a start-up failure's message and reason
static int endSignal;
static char lastPrinted[160];
static char lineText[48] = "local";
static char encodingText[8] = "cp437";
static char programName[48];
static bool inChat;
static bool endTimeKnown;
static long long endTime;  // the clock's second the caller's time runs out
static time_t startedAt = time(nullptr);
static time_t lastInput = startedAt;

void node_set_number(int number) { nodeNumber = number; }
// A board names the node in its environment when the command line does not.
// Until the door has said, the board's variables are read by the door's
// own rule (plain digits, 1 to 65535), so both sides name the same node.
int node_number() {
  if (nodeNumber > 0) return nodeNumber;
  for (const char *name : {"SBBSNNUM", "TASK"}) {
    const char *value = getenv(name);
    int64_t number = 0;
    if (value && kit_digits(value, 1, 65535, &number)) return int(number);
  }
  return 1;
}
void node_note_input() { lastInput = time(nullptr); }
const char *node_caller() { return callerName; }

int node_minutes_on() { return int((time(nullptr) - startedAt) / 60); }

// Names are shown one to a line and between tabs: no control bytes.
static void copy_text(char *to, size_t size, const char *from) { safe_text_copy(to, size, from); }

// A device's path may hold anything: it is shown between tabs too.
void node_note_line(const char *text) { copy_text(lineText, sizeof lineText, text); }

void node_note_encoding(const char *text) { copy_text(encodingText, sizeof encodingText, text); }

void host_call_program(const char *name) {
  copy_text(programName, sizeof programName, name ? name : "");
}
void host_call_chat(bool on) { inChat = on; }
void host_call_end_time(int32_t second) {
  endTime = second;
  endTimeKnown = true;
}

void host_call_caller(const char *name) { copy_text(callerName, sizeof callerName, name); }
void host_call_menu(const char *name) { copy_text(menuName, sizeof menuName, name); }

void host_call_end(const char *how) {
  if (endHow[0] || endSignal) return;
  copy_text(endHow, sizeof endHow, how);
}

void node_note_signal(int signal) {
  if (endHow[0] || endSignal) return;
  endSignal = signal;
}

void node_note_printed(const char *text) {
  // The last non-blank line of what was printed.
  const char *start = text;
  for (const char *p = text; *p; p++) {
    if (*p == '\n' && p[1] != 0) start = p + 1;
  }
  char line[sizeof lastPrinted];
  copy_text(line, sizeof line, start);
  if (line[0]) memcpy(lastPrinted, line, sizeof line);
}

static const char *signal_name(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return nullptr;
  }
}

void node_end_text(char *out, size_t size, int exitCode) {
  if (endSignal) {
    const char *name = signal_name(endSignal);
    if (name)
      snprintf(out, size, "signal %s", name);
    else
      snprintf(out, size, "signal %d", endSignal);
  } else if (strcmp(endHow, "start-up failure") == 0 && lastPrinted[0]) {
    snprintf(out, size, "start-up failure: %s", lastPrinted);
  } else if (endHow[0]) {
    snprintf(out, size, "%s", endHow);
  } else {
    snprintf(out, size, "ended with code %d", exitCode);
  }
}

void node_describe(char *out, size_t size) {
  time_t now = time(nullptr);
  int cols = 0, rows = 0;
  unsigned generation = 0;
  host_caller_size(&cols, &rows, &generation);
  // Minutes left as the door counts them: truncated toward zero.
  char left[24] = "-";
  if (endTimeKnown) snprintf(left, sizeof left, "%lld", (endTime - (long long)now) / 60);
  char doing[sizeof programName + 16];
  if (inChat)
    snprintf(doing, sizeof doing, "chat");
  else if (programName[0])
    snprintf(doing, sizeof doing, "program %s", programName);
  else
    snprintf(doing, sizeof doing, "menu %s", menuName[0] ? menuName : "-");
  snprintf(out, size, "%d\t%s\t%s\t%d\t%ld\t%s\t%dx%d\t%s\t%s\t%s\t%s\t%d", node_number(),
           callerName[0] ? callerName : "-", menuName[0] ? menuName : "-", node_minutes_on(),
           long(now - lastInput), lineText, cols, rows, left, doing, encodingText,
           attach_keyboard_held() ? "sysop" : "-", attach_watcher_count());
}

void host_set_node(int number) { node_set_number(number); }
