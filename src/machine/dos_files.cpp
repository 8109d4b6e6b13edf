// DOS text files: handles over a small cache of whole files, or a stream
// for a large one.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/dos_parts.h"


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
    if (!dos_resolve_for_open(path, real, sizeof real, &stamp, &stamped))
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

// The handle's file when a read may go on, or nullptr. A long read gives
// the machine its turn a sector at a time, as a disk's interrupts would: a
// hang-up from the board is taken meanwhile.
[[gnu::always_inline]] static inline DosFile *file_to_read(int handle) {
  if (handle < 0 || handle >= DOS_MAX_FILES || !dosFiles[handle].readable) return nullptr;
  DosFile *file = &dosFiles[handle];
  if (--file->untilEntry == 0) {
    file->untilEntry = DOS_SECTOR;
    cpu_entry();
  }
  return file;
}

// A read ran into the end (or a Ctrl-Z): nothing more is read.
static int file_ended(DosFile *file) {
  file->ended = true;
  file->readable = false;
  return -1;
}

int dos_getc(int handle) {
  DosFile *file = file_to_read(handle);
  if (!file) return -1;
  for (;;) {
    int c = next_raw(file);
    if (c == '\r') continue;
    if (c == 0x1A || c == EOF) return file_ended(file);
    return c;
  }
}

int dos_getb(int handle) {
  DosFile *file = file_to_read(handle);
  if (!file) return -1;
  int c = next_raw(file);
  if (c == EOF) return file_ended(file);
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

void dos_files_reset() {
  dos_close_all();
  for (DosCacheSlot &slot : dosCache) {
    slot.path.clear();
    slot.readers = 0;
  }
}
