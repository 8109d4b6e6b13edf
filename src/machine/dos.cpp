// DOS services: text files, path handling, the clock, the command
// interpreter, the exit list and standard output.
#include "machine/dos.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/host.h"
#include "machine/cpu.h"
#include "machine/uart.h"
#include "machine/video.h"

// --- text files ---------------------------------------------------------------

// A file is read from memory when it is small: its content stays in one of a
// few cache slots, and opening it again costs one look at its stamp instead
// of an open and a read. A door that reopens its menu for every key then
// pays little for a key that chooses nothing, yet still reads a changed file
// afresh. While nothing outside has moved (host_outside_moves) not even the
// stamp is looked at: every key taken meanwhile arrived before any change.
// A larger file is read through a stream.
enum { DOS_CACHE_SLOTS = 4, DOS_CACHE_FILE_MAX = 64 * 1024 };

struct DosCacheSlot {
  std::string path;  // as resolved; empty when the slot holds nothing
  std::string dosPath;  // as last asked for
  unsigned checkedAt;   // host_outside_moves() when the stamp was last seen
  HostFileStamp stamp;
  size_t size;
  unsigned readers;  // open handles reading from the slot
  unsigned lastUse;
  uint32_t contentId;  // new for every fill
  unsigned char data[DOS_CACHE_FILE_MAX];
};

static DosCacheSlot dosCache[DOS_CACHE_SLOTS];
static unsigned dosCacheClock;
// Never reset: a content id handed out before a reset must not come back
// for other bytes after it.
static uint32_t dosContentIds;

struct DosFile {
  bool open;
  FILE *stream;        // a large file; else the content is in a slot
  DosCacheSlot *slot;
  size_t at;
  unsigned untilEntry;  // bytes to read before the machine's next entry
  bool ended;  // a Ctrl-Z was read: nothing after it exists
  bool readable;  // open and not ended: dos_getc's one test
};

static DosFile dosFiles[DOS_MAX_FILES];

enum : unsigned { DOS_SECTOR = 512 };

static DosFile *file_of(int handle) {
  if (handle < 0 || handle >= DOS_MAX_FILES || !dosFiles[handle].open)
    return nullptr;
  return &dosFiles[handle];
}

static DosCacheSlot *cache_find(const char *real, const HostFileStamp &stamp) {
  for (DosCacheSlot &slot : dosCache)
    if (!slot.path.empty() && slot.stamp == stamp && slot.path == real) return &slot;
  return nullptr;
}

// The least recently used slot that no open handle reads, or nullptr.
static DosCacheSlot *cache_victim() {
  DosCacheSlot *victim = nullptr;
  for (DosCacheSlot &slot : dosCache)
    if (slot.readers == 0 && (!victim || slot.lastUse < victim->lastUse)) victim = &slot;
  return victim;
}

// Reads the whole of a small file into a free slot; false leaves the file
// to be read as a stream.
static DosCacheSlot *cache_fill(const char *real, const HostFileStamp &stamp, FILE *stream) {
  if (stamp.size > DOS_CACHE_FILE_MAX || !stamp.settled) return nullptr;
  DosCacheSlot *slot = cache_victim();
  if (!slot) return nullptr;
  slot->path.clear();
  size_t size = std::fread(slot->data, 1, DOS_CACHE_FILE_MAX, stream);
  if (std::ferror(stream) || size != stamp.size) return nullptr;  // changing as read
  slot->path = real;
  slot->stamp = stamp;
  slot->size = size;
  slot->contentId = ++dosContentIds ? dosContentIds : ++dosContentIds;
  return slot;
}

static bool resolve_for_open(const char *dos_path, char *out, int out_size,
                             HostFileStamp *stamp, bool *stamped);

// Why the last dos_open failed, kept on the failure paths only: the path it
// resolved to, or what stopped it before that.
static std::string openTroublePath;
static const char *openTroubleWhat;

static int open_failed(const char *what, const char *real) {
  openTroubleWhat = what;
  openTroublePath = real ? real : "";
  return -1;
}

void dos_open_trouble(char *out, int size) {
  if (openTroubleWhat) {
    std::snprintf(out, size_t(size), "%s", openTroubleWhat);
    return;
  }
  host_path_trouble(openTroublePath.c_str(), out, size);
}

void dos_open_trouble_path(char *out, int size) {
  if (openTroubleWhat || openTroublePath.empty()) {
    if (size > 0) out[0] = '\0';
    return;
  }
  host_full_path(openTroublePath.c_str(), out, size);
}

int dos_open(const char *path) {
  int handle = 0;
  while (handle < DOS_MAX_FILES && dosFiles[handle].open) handle++;
  if (handle == DOS_MAX_FILES) return open_failed("too many files open", nullptr);
  unsigned moves = host_outside_moves();
  DosCacheSlot *slot = nullptr;
  for (DosCacheSlot &cached : dosCache)
    if (!cached.path.empty() && cached.checkedAt == moves && cached.dosPath == path)
      slot = &cached;
  char real[4096];
  HostFileStamp stamp{};
  if (!slot) {
    bool stamped = false;
    if (!resolve_for_open(path, real, sizeof real, &stamp, &stamped))
      return open_failed("the path is too long", nullptr);
    if (stamped && stamp.regular) slot = cache_find(real, stamp);
  }
  FILE *stream = nullptr;
  if (!slot) {
    stream = host_open_regular(real, &stamp);
    if (!stream) return open_failed(nullptr, real);
    slot = cache_fill(real, stamp, stream);
    if (slot) {
      std::fclose(stream);
      stream = nullptr;
    } else {
      std::rewind(stream);
    }
  }
  if (slot) {
    slot->readers++;
    slot->lastUse = ++dosCacheClock;
    slot->checkedAt = moves;
    slot->dosPath = path;
  }
  dosFiles[handle] = DosFile{true, stream, slot, 0, DOS_SECTOR, false, true};
  return handle;
}

static int next_raw(DosFile *file) {
  if (file->stream) return getc_unlocked(file->stream);
  if (file->at >= file->slot->size) return EOF;
  return file->slot->data[file->at++];
}

int dos_getc(int handle) {
  if (handle < 0 || handle >= DOS_MAX_FILES || !dosFiles[handle].readable) return -1;
  DosFile *file = &dosFiles[handle];
  // A long read gives the machine its turn a sector at a time, as a disk's
  // interrupts would: a hang-up from the board is taken meanwhile.
  if (--file->untilEntry == 0) {
    file->untilEntry = DOS_SECTOR;
    cpu_entry();
  }
  for (;;) {
    int c = next_raw(file);
    if (c == '\r') continue;
    if (c == 0x1A || c == EOF) {
      file->ended = true;
      file->readable = false;
      return -1;
    }
    return c;
  }
}

int dos_getb(int handle) {
  if (handle < 0 || handle >= DOS_MAX_FILES || !dosFiles[handle].readable) return -1;
  DosFile *file = &dosFiles[handle];
  if (--file->untilEntry == 0) {
    file->untilEntry = DOS_SECTOR;
    cpu_entry();
  }
  int c = next_raw(file);
  if (c == EOF) {
    file->ended = true;
    file->readable = false;
    return -1;
  }
  return c;
}

char *dos_gets(char *buf, int size, int handle) {
  if (size <= 0 || !file_of(handle)) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = dos_getc(handle);
    if (c < 0) break;
    buf[n++] = char(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n > 0 ? buf : nullptr;
}

int dos_eof(int handle) {
  DosFile *file = file_of(handle);
  return file && file->ended ? 1 : 0;
}

uint32_t dos_content_id(int handle) {
  DosFile *file = file_of(handle);
  return file && file->slot ? file->slot->contentId : 0;
}

long dos_tell(int handle) {
  DosFile *file = file_of(handle);
  if (!file) return -1;
  return file->slot ? long(file->at) : std::ftell(file->stream);
}

bool dos_seek(int handle, long position) {
  DosFile *file = file_of(handle);
  if (!file || !file->slot || position < 0 || size_t(position) > file->slot->size) return false;
  file->at = size_t(position);
  file->ended = false;
  file->readable = true;
  return true;
}

void dos_close(int handle) {
  DosFile *file = file_of(handle);
  if (!file) return;
  if (file->stream) std::fclose(file->stream);
  if (file->slot) file->slot->readers--;
  *file = DosFile{};
}

void dos_close_all() {
  for (int handle = 0; handle < DOS_MAX_FILES; handle++) dos_close(handle);
}

// --- paths --------------------------------------------------------------------

static bool is_separator(char c) { return c == '\\' || c == '/'; }

// Copies at most size - 1 characters of [from, from + length).
static void copy_piece(char *to, int size, const char *from, size_t length) {
  if (!to) return;
  size_t n = length < size_t(size - 1) ? length : size_t(size - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

void dos_split_path(const char *path, char *drive, char *dir, char *name,
                    char *ext) {
  const char *rest = path;
  if (std::isalpha((unsigned char)path[0]) && path[1] == ':') {
    copy_piece(drive, DOS_MAX_DRIVE, path, 2);
    rest = path + 2;
  } else {
    copy_piece(drive, DOS_MAX_DRIVE, path, 0);
  }
  const char *base = rest;
  for (const char *p = rest; *p; p++)
    if (is_separator(*p)) base = p + 1;
  copy_piece(dir, DOS_MAX_DIR, rest, size_t(base - rest));
  const char *dot = std::strrchr(base, '.');
  if (!dot) dot = base + std::strlen(base);
  copy_piece(name, DOS_MAX_FNAME, base, size_t(dot - base));
  copy_piece(ext, DOS_MAX_EXT, dot, std::strlen(dot));
}

void dos_join_path(char *path, const char *drive, const char *dir,
                   const char *name, const char *ext) {
  int n = 0;
  auto put = [&](const char *text) {
    for (; text && *text && n < DOS_MAX_PATH - 1; text++) path[n++] = *text;
  };
  put(drive);
  put(dir);
  if (dir && *dir && !is_separator(dir[std::strlen(dir) - 1])) put("\\");
  put(name);
  if (ext && *ext && *ext != '.') put(".");
  put(ext);
  path[n] = '\0';
}

static bool same_without_case(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i]))
      return false;
  return true;
}

// Case-blind lookups remembered with the stamp of the directory they
// scanned: a directory whose entries change gets a new modification time,
// so a remembered answer stands until then. Without it every open of a
// lower-case name scans the whole directory.
enum { DOS_LOOKUPS = 16 };

struct DosLookup {
  std::string dir, component, found;
  HostFileStamp dirStamp;
};

static DosLookup lookups[DOS_LOOKUPS];
static int lookupCount, lookupNext;

// The entry of dir named like component: the exact name when it exists, else
// the first name in sorted order that differs only in case, else component.
static std::string scan_entry(const std::string &base, const std::string &component) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (component == "." || component == ".." ||
      fs::exists(fs::path(base) / component, ec))
    return component;
  std::string best;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (same_without_case(entry, component) && (best.empty() || entry < best))
      best = entry;
  }
  return best.empty() ? component : best;
}

static std::string match_entry(const std::string &dir,
                               const std::string &component) {
  std::string base = dir.empty() ? "." : dir;
  HostFileStamp dirStamp{};
  if (!host_file_stamp(base.c_str(), &dirStamp) || !dirStamp.directory)
    return scan_entry(base, component);
  for (int i = 0; i < lookupCount; i++) {
    DosLookup &lookup = lookups[i];
    if (lookup.dirStamp == dirStamp && lookup.component == component && lookup.dir == base)
      return lookup.found;
  }
  std::string found = scan_entry(base, component);
  if (!dirStamp.settled) return found;
  DosLookup &slot = lookups[lookupNext];
  lookupNext = (lookupNext + 1) % DOS_LOOKUPS;
  if (lookupCount < DOS_LOOKUPS) lookupCount++;
  slot = DosLookup{base, component, found, dirStamp};
  return found;
}

// The host path of dos_path: each component as matched by match_entry, or
// as given when asGiven (the path a caller who wrote the names exactly
// means).
static std::string resolve_path(const char *dos_path, bool asGiven) {
  std::string rest = dos_path;
  std::string result;
  if (rest.size() >= 2 && std::isalpha((unsigned char)rest[0]) &&
      rest[1] == ':') {
    result = host_drive_root(char(std::toupper((unsigned char)rest[0])));
    rest.erase(0, 2);
  } else if (!rest.empty() && is_separator(rest[0])) {
    result.assign(1, '/');
  }
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) end++;
    std::string component = rest.substr(at, end - at);
    if (!component.empty()) {
      std::string found = asGiven ? component : match_entry(result, component);
      if (!result.empty() && result.back() != '/') result += '/';
      result += found;
    }
    at = end + 1;
  }
  if (result.empty()) result.assign(1, '.');
  return result;
}

static bool copy_resolved(const std::string &result, char *out, int out_size) {
  if (int(result.size()) >= out_size) return false;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

bool dos_resolve(const char *dos_path, char *out, int out_size) {
  return copy_resolved(resolve_path(dos_path, false), out, out_size);
}

// dos_resolve for an open, with the resolved file's stamp when it has one
// (*stamped). Every component that exists under its exact name resolves to
// that name, and a path that exists as given exists component by component:
// one look at the file then stands for the directory looks of a case-blind
// match.
static bool resolve_for_open(const char *dos_path, char *out, int out_size,
                             HostFileStamp *stamp, bool *stamped) {
  std::string given = resolve_path(dos_path, true);
  *stamped = host_file_stamp(given.c_str(), stamp);
  if (*stamped) return copy_resolved(given, out, out_size);
  if (!dos_resolve(dos_path, out, out_size)) return false;
  *stamped = host_file_stamp(out, stamp);
  return true;
}

char *dos_strupr(char *text) {
  for (char *p = text; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  return text;
}

// --- clock, programs, exit, output ------------------------------------------

int32_t dos_time() {
  cpu_entry();
  return host_clock();
}

static const DosProgramHooks *programHooks;

void dos_set_program_hooks(const DosProgramHooks *hooks) { programHooks = hooks; }

// The door's hooks as the host calls them while a program runs: each is a
// machine entry, so the caller's bytes move between the line and the
// driver's ring around it.
static void program_output(const uint8_t *bytes, size_t count) {
  cpu_entry();
  programHooks->output(bytes, count);
  cpu_entry();
}

static int program_key() {
  uart_lines_moved();  // the host has just read the line
  cpu_entry();
  return programHooks->key();
}

static_assert(HOST_KEY_EXTENDED == DOS_KEY_EXTENDED, "an extended key reaches the host as it is");
static_assert(HOST_PROGRAM_UNREAD_MAX <= DOS_PROGRAM_UNREAD_MAX,
              "the door takes back all a program's terminal held");

static void program_unread(const uint8_t *bytes, size_t count) {
  programHooks->unread(bytes, count);
}

static bool program_over() {
  // The host may have seen the line hang up while it took no key (a
  // program that reads nothing holds every key back): the chip looks.
  uart_lines_moved();
  cpu_entry();
  return programHooks->over();
}

static void program_settle() {
  cpu_entry();
  video_show();
}

// A program's name as the node list shows it: its first word's last part
// ("nethack" of "/usr/games/nethack -u ann"), never its arguments.
static void program_name(const char *command, char *out, size_t size) {
  while (*command == ' ' || *command == '\t') command++;
  const char *end = command;
  while (*end && *end != ' ' && *end != '\t') end++;
  const char *start = command;
  for (const char *p = command; p < end; p++)
    if (*p == '/' || *p == '\\') start = p + 1;
  std::snprintf(out, size, "%.*s", int(end - start), start);
}

int dos_system(const char *command) {
  cpu_entry();
  char name[48];
  program_name(command, name, sizeof name);
  host_call_program(name[0] ? name : "program");
  if (programHooks && programHooks->begin) programHooks->begin();
  video_show();
  HostProgramCall call{};
  if (programHooks) {
    call = HostProgramCall{programHooks->port, programHooks->ansi, program_output,
                           program_key,        program_unread,     program_over,
                           program_settle};
  }
  int status = host_run(command, programHooks ? &call : nullptr);
  host_call_program(nullptr);
  uart_lines_moved();  // the caller may have hung up meanwhile
  return status;
}

static dos_exit_handler exitList[8];
static int exitCount;
static bool exiting;

int dos_atexit(dos_exit_handler handler) {
  if (exitCount == 8) return -1;
  exitList[exitCount++] = handler;
  return 0;
}

void dos_exit(int code) {
  // A handler that ends the program again, or a signal during the list,
  // must not run the list twice.
  if (!exiting) {
    exiting = true;
    while (exitCount > 0) exitList[--exitCount]();
    dos_close_all();
  }
  video_show();
  host_exit(code);
}

void dos_print(const char *text) { host_print(text); }
void dos_print_error(const char *text) { host_print_error(text); }
bool dos_error_is_output() { return host_error_is_output(); }

void dos_reset() {
  dos_close_all();
  for (DosCacheSlot &slot : dosCache) {
    slot.path.clear();
    slot.readers = 0;
  }
  lookupCount = 0;
  exitCount = 0;
  exiting = false;
}
