// The five drop files as boards write them for a door on standard input
// and output. The lines a door reads carry the call's facts; the rest hold
// the plain values boards write when they know nothing better, never a
// password (a placeholder where the format has one).
#include "host/linux/text/drop_text.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/linux/text/utf8.h"
#include "kit/quote.h"

const char *const dropKindNames[DROP_KINDS] = {"DOOR.SYS", "DOOR32.SYS", "CHAIN.TXT",
                                               "DORINFO1.DEF", "BBSDEV.DRP"};

// Where a password goes, in the formats that have one.
static const char DROP_NO_PASSWORD[] = "-";

struct DropOut {
  char *out;
  size_t size, length;
  const char *eol;
};

[[gnu::format(printf, 2, 3)]] static void drop_line(DropOut &o, const char *format, ...) {
  if (o.length + 1 >= o.size) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(o.out + o.length, o.size - o.length, format, args);
  va_end(args);
  if (n > 0) o.length += size_t(n);
  if (o.length >= o.size) o.length = o.size - 1;
  size_t eol = strlen(o.eol);
  if (o.length + eol < o.size) {
    memcpy(o.out + o.length, o.eol, eol);
    o.length += eol;
  }
  o.out[o.length] = '\0';
}

// A line of the caller's name: one control byte would end it early or
// split it, so each becomes '?'.
static void drop_clean_name(const char *name, char *out, size_t size) {
  kit_quote(out, size, name, size_t(-1), KIT_QUOTE_DOS_FIELD);
}

static struct tm drop_local_time(int64_t now) {
  time_t t = time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  return local;
}

static void drop_door_sys(DropOut &o, const DropFacts &f, const char *name) {
  struct tm now = drop_local_time(f.now);
  char date[40], clock[24];
  snprintf(date, sizeof date, "%02d/%02d/%02d", now.tm_mon + 1, now.tm_mday, now.tm_year % 100);
  snprintf(clock, sizeof clock, "%02d:%02d", now.tm_hour, now.tm_min);
  drop_line(o, "COM%d:", f.remote ? 1 : 0);
  drop_line(o, "%u", unsigned(f.speed));
  drop_line(o, "8");
  drop_line(o, "%d", f.node);
  drop_line(o, "N");  // the DTE rate is not locked
  for (int line = 6; line <= 9; line++) drop_line(o, "Y");  // screen, printer, bell, alarm
  drop_line(o, "%s", name);
  drop_line(o, "Unknown");                  // calling from
  drop_line(o, "000-000-0000");             // home phone
  drop_line(o, "000-000-0000");             // data phone
  drop_line(o, "%s", DROP_NO_PASSWORD);
  drop_line(o, "10");                       // security level
  drop_line(o, "1");                        // times on
  drop_line(o, "%s", date);                 // last date called
  drop_line(o, "%ld", long(f.secondsLeft));
  drop_line(o, "%ld", long(f.secondsLeft / 60));
  drop_line(o, "%s", f.ansi ? "GR" : "NG");
  drop_line(o, "%d", f.rows);               // page length
  drop_line(o, "N");                        // expert mode
  drop_line(o, "1");                        // conferences
  drop_line(o, "1");                        // conference exited from
  drop_line(o, "12/31/99");                 // expiry
  drop_line(o, "1");                        // user record
  drop_line(o, "Z");                        // protocol
  for (int line = 28; line <= 30; line++) drop_line(o, "0");  // uploads, downloads, K today
  drop_line(o, "9999");                     // daily K limit
  drop_line(o, "01/01/00");                 // birth date
  drop_line(o, "%s", f.dir);                // main directory
  drop_line(o, "%s", f.dir);                // general directory
  drop_line(o, "Sysop");
  drop_line(o, "%s", name);                 // alias
  drop_line(o, "00:00");                    // event time
  drop_line(o, "Y");                        // error-correcting connection
  drop_line(o, "N");                        // ANSI in NG mode
  drop_line(o, "Y");                        // record locking
  drop_line(o, "7");                        // default colour
  drop_line(o, "0");                        // time credits
  drop_line(o, "%s", date);                 // last new-files scan
  drop_line(o, "%s", clock);                // time of this call
  drop_line(o, "00:00");                    // time of the last call
  drop_line(o, "9999");                     // files a day
  for (int line = 47; line <= 49; line++) drop_line(o, "0");  // files today, K up, K down
  drop_line(o, "%s", "");                   // comment
  drop_line(o, "0");                        // doors opened
  drop_line(o, "0");                        // messages left
}

static void drop_door32_sys(DropOut &o, const DropFacts &f, const char *name) {
  // 2/-1 is a door on standard input and output (the reader takes it so);
  // 2/N names a socket kept open for the program; 0/0 a local session.
  if (!f.remote) {
    drop_line(o, "0");
    drop_line(o, "0");
  } else {
    drop_line(o, "2");
    drop_line(o, "%d", f.socket >= 0 ? f.socket : -1);
  }
  drop_line(o, "%u", unsigned(f.speed));
  drop_line(o, "Pellora");
  drop_line(o, "1");  // user record
  drop_line(o, "%s", name);
  drop_line(o, "%s", name);
  drop_line(o, "10");  // security level
  drop_line(o, "%ld", long(f.secondsLeft / 60));
  drop_line(o, "%d", f.ansi ? 1 : 0);
  drop_line(o, "%d", f.node);
}

static void drop_chain_txt(DropOut &o, const DropFacts &f, const char *name) {
  struct tm now = drop_local_time(f.now);
  drop_line(o, "1");  // user number
  drop_line(o, "%s", name);
  drop_line(o, "%s", name);
  drop_line(o, "%s", "");  // call sign
  drop_line(o, "21");      // age
  drop_line(o, "U");       // sex
  drop_line(o, "0");       // gold
  drop_line(o, "%02d/%02d/%02d", now.tm_mon + 1, now.tm_mday, now.tm_year % 100);
  drop_line(o, "%d", f.cols);
  drop_line(o, "%d", f.rows);
  drop_line(o, "10");  // security level
  drop_line(o, "0");   // co-sysop
  drop_line(o, "0");   // sysop
  drop_line(o, "%d", f.ansi ? 1 : 0);
  drop_line(o, "%d", f.remote ? 1 : 0);
  drop_line(o, "%ld.00", long(f.secondsLeft));
  drop_line(o, "%s", f.dir);  // text files
  drop_line(o, "%s", f.dir);  // data
  drop_line(o, "PELLORA.LOG");
  drop_line(o, "%u", unsigned(f.speed));
  drop_line(o, "%d", f.remote ? 1 : 0);
  drop_line(o, "Pellora");
  drop_line(o, "Sysop");
  drop_line(o, "%d", now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec);  // logged on
  drop_line(o, "0");  // seconds used
  for (int line = 26; line <= 29; line++) drop_line(o, "0");  // K and files up, down
  drop_line(o, "8N1");
  drop_line(o, "%u", unsigned(f.speed));
  drop_line(o, "%d", f.node);
}

static void drop_dorinfo(DropOut &o, const DropFacts &f, const char *name) {
  // The reader joins lines 7 and 8 with a blank: the first word, the rest.
  char first[50];
  const char *space = strchr(name, ' ');
  size_t n = space ? size_t(space - name) : strlen(name);
  snprintf(first, sizeof first, "%.*s", int(n), name);
  drop_line(o, "PELLORA");
  drop_line(o, "SYSOP");
  drop_line(o, "%s", "");
  drop_line(o, "COM%d", f.remote ? 1 : 0);
  drop_line(o, "%u BAUD,N,8,1", unsigned(f.speed));
  drop_line(o, "0");  // networked
  drop_line(o, "%s", first);
  drop_line(o, "%s", space ? space + 1 : "");
  drop_line(o, "UNKNOWN");  // city
  drop_line(o, "%d", f.ansi ? 1 : 0);
  drop_line(o, "10");  // security level
  drop_line(o, "%ld", long(f.secondsLeft / 60));
  drop_line(o, "0");  // no FOSSIL
}

static void drop_bbsdev(DropOut &o, const DropFacts &f, const char *name) {
  char alias[sizeof f.name * 3 + 1];
  size_t n = 0;
  for (const char *c = name; *c; c++) n += utf8_from_cp437(uint8_t(*c), (uint8_t *)alias + n);
  alias[n] = '\0';
  time_t deadline = time_t(f.now + f.secondsLeft);
  struct tm utc {};
  gmtime_r(&deadline, &utc);
  drop_line(o, "1.0");
  drop_line(o, "%s", !f.remote ? "local" : f.socket >= 0 ? "socket" : "stdio");
  if (f.remote && f.socket >= 0)
    drop_line(o, "%d", f.socket);
  else
    drop_line(o, "%s", "");
  drop_line(o, "%s", alias);
  drop_line(o, "1");  // user key
  drop_line(o, "%d", f.cols);
  drop_line(o, "%d", f.rows);
  drop_line(o, "%s", f.ansi ? "Y" : "N");
  drop_line(o, "N");  // RIP
  drop_line(o, "N");  // CTerm
  drop_line(o, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
            utc.tm_hour, utc.tm_min, utc.tm_sec);
  drop_line(o, "%s", f.utf8 ? "UTF-8" : "CP437");
  drop_line(o, "%s", "");  // language
  drop_line(o, "Pellora");
  drop_line(o, "Pellora");
  drop_line(o, "Sysop");
  drop_line(o, "10");  // access level
  drop_line(o, "%d", f.node);
  drop_line(o, "%s", f.remote ? "N" : "Y");  // a local display: the sysop's terminal
}

size_t drop_text(DropKind kind, const DropFacts &facts, char *out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  DropFacts f = facts;
  if (f.secondsLeft < 0) f.secondsLeft = 0;
  if (f.dir == nullptr) f.dir = "";
  char name[sizeof f.name];
  drop_clean_name(f.name, name, sizeof name);
  DropOut o{out, size, 0, kind == DROP_BBSDEV_DRP ? "\n" : "\r\n"};
  switch (kind) {
    case DROP_DOOR_SYS: drop_door_sys(o, f, name); break;
    case DROP_DOOR32_SYS: drop_door32_sys(o, f, name); break;
    case DROP_CHAIN_TXT: drop_chain_txt(o, f, name); break;
    case DROP_DORINFO1_DEF: drop_dorinfo(o, f, name); break;
    case DROP_BBSDEV_DRP: drop_bbsdev(o, f, name); break;
    case DROP_KINDS: break;
  }
  return o.length;
}
