// DOS paths: splitting and joining, and a DOS path resolved on a disk
// whose names are matched without regard to case.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/host.h"
#include "machine/dos.h"
#include "machine/dos_parts.h"
#include "kit/ascii.h"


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

// Names hold no NUL: a DOS path is a C string, a directory entry too.
static bool same_without_case(const std::string &a, const std::string &b) {
  return a.size() == b.size() && kit_same_blind(a.c_str(), b.c_str());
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
    result = host_drive_root(kit_upper(rest[0]));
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
bool dos_resolve_for_open(const char *dos_path, char *out, int out_size,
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
    *p = kit_upper(*p);
  return text;
}

void dos_paths_reset() { lookupCount = 0; }
