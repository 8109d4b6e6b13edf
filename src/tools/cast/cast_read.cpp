// A small JSON reader, enough for a recording's lines: objects, arrays,
// strings, numbers and the three words, nested to a modest depth.
#include "tools/cast/cast_read.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kit/number.h"

static void skip_space(const char *&p, const char *end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
}

static void put_utf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

static bool hex4(const char *&p, const char *end, uint32_t &value) {
  if (end - p < 4) return false;
  value = 0;
  for (int i = 0; i < 4; i++, p++) {
    int digit = kit_hex(*p);
    if (digit < 0) return false;
    value = value << 4 | uint32_t(digit);
  }
  return true;
}

// Raw bytes of the file inside a string: kept when they are well-formed
// UTF-8, else one U+FFFD for each byte that is not.
static const char *take_raw_utf8(const char *p, const char *end, std::string &out) {
  unsigned char c = static_cast<unsigned char>(*p);
  int need = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
  if (need < 0 || end - p <= need) {
    put_utf8(out, 0xFFFD);
    return p + 1;
  }
  uint32_t cp = c & (0x3F >> need);
  for (int i = 1; i <= need; i++) {
    unsigned char next = static_cast<unsigned char>(p[i]);
    if ((next & 0xC0) != 0x80) {
      put_utf8(out, 0xFFFD);
      return p + 1;
    }
    cp = cp << 6 | (next & 0x3F);
  }
  static const uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < lowest[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    put_utf8(out, 0xFFFD);
    return p + 1;
  }
  out.append(p, size_t(need + 1));
  return p + need + 1;
}

bool cast_read_string(const char *&p, const char *end, std::string &out) {
  out.clear();
  if (p >= end || *p != '"') return false;
  p++;
  while (p < end) {
    char c = *p;
    if (c == '"') {
      p++;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (static_cast<unsigned char>(c) >= 0x80) {
      p = take_raw_utf8(p, end, out);
      continue;
    }
    if (c != '\\') {
      out += c;
      p++;
      continue;
    }
    if (++p >= end) return false;
    char e = *p++;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(p, end, cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          const char *q = p;
          if (end - q >= 6 && q[0] == '\\' && q[1] == 'u' && (q += 2, hex4(q, end, low)) &&
              low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            p = q;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        put_utf8(out, cp);
        break;
      }
      default: return false;
    }
  }
  return false;
}

static bool read_number(const char *&p, const char *end, double &value) {
  const char *start = p;
  if (p < end && *p == '-') p++;
  while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' ||
                     *p == '+' || *p == '-'))
    p++;
  if (p == start || p - start > 40) return false;
  char text[48];
  memcpy(text, start, size_t(p - start));
  text[p - start] = 0;
  char *stop = nullptr;
  value = strtod(text, &stop);
  return stop && *stop == 0;
}

static bool skip_value(const char *&p, const char *end, int depth) {
  skip_space(p, end);
  if (p >= end || depth > 16) return false;
  std::string ignored;
  double number;
  switch (*p) {
    case '"': return cast_read_string(p, end, ignored);
    case '{':
    case '[': {
      char close = *p == '{' ? '}' : ']';
      bool object = *p == '{';
      p++;
      skip_space(p, end);
      if (p < end && *p == close) return ++p, true;
      for (;;) {
        if (object) {
          skip_space(p, end);
          if (!cast_read_string(p, end, ignored)) return false;
          skip_space(p, end);
          if (p >= end || *p++ != ':') return false;
        }
        if (!skip_value(p, end, depth + 1)) return false;
        skip_space(p, end);
        if (p < end && *p == ',') {
          p++;
          continue;
        }
        if (p < end && *p == close) return ++p, true;
        return false;
      }
    }
    default:
      for (const char *word : {"true", "false", "null"}) {
        size_t n = strlen(word);
        if (size_t(end - p) >= n && memcmp(p, word, n) == 0) return p += n, true;
      }
      return read_number(p, end, number);
  }
}

static bool at_end(const char *p, const char *end) {
  skip_space(p, end);
  return p == end;
}

bool cast_read_header(const std::string &line, CastHeader &header) {
  const char *p = line.data(), *end = p + line.size();
  skip_space(p, end);
  if (p >= end || *p++ != '{') return false;
  header = CastHeader{};
  for (;;) {
    skip_space(p, end);
    std::string key;
    if (!cast_read_string(p, end, key)) return false;
    skip_space(p, end);
    if (p >= end || *p++ != ':') return false;
    skip_space(p, end);
    double number = 0;
    if (key == "title" && p < end && *p == '"') {
      if (!cast_read_string(p, end, header.title)) return false;
    } else if ((key == "version" || key == "width" || key == "height" || key == "timestamp") &&
               read_number(p, end, number)) {
      if (key == "version") header.version = int(number);
      if (key == "width" && number >= 1 && number <= 1000) header.width = int(number);
      if (key == "height" && number >= 1 && number <= 1000) header.height = int(number);
      if (key == "timestamp" && number >= 0 && number < 1e13) header.timestamp = (long long)number;
    } else if (!skip_value(p, end, 1)) {
      return false;
    }
    skip_space(p, end);
    if (p < end && *p == ',') {
      p++;
      continue;
    }
    if (p < end && *p == '}') {
      p++;
      break;
    }
    return false;
  }
  return at_end(p, end) && header.version == 2;
}

bool cast_read_event(const std::string &line, CastEvent &event) {
  const char *p = line.data(), *end = p + line.size();
  skip_space(p, end);
  if (p >= end || *p++ != '[') return false;
  skip_space(p, end);
  if (!read_number(p, end, event.time) || !(event.time >= 0) || event.time > 1e9) return false;
  skip_space(p, end);
  if (p >= end || *p++ != ',') return false;
  skip_space(p, end);
  std::string code;
  if (!cast_read_string(p, end, code) || code.size() != 1) return false;
  event.code = code[0];
  skip_space(p, end);
  if (p >= end || *p++ != ',') return false;
  skip_space(p, end);
  if (!cast_read_string(p, end, event.text)) return false;
  skip_space(p, end);
  if (p >= end || *p++ != ']') return false;
  return at_end(p, end);
}
