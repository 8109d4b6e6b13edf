// Arbitrary bytes from a telnet caller through the line's filter and then
// the telnet library, as the door reads them. Whatever arrives: cutting the
// stream anywhere gives the same bytes, the filter adds at most one byte a
// piece, and the library never sees a subnegotiation the door did not ask
// for, nor ever switches compression on.
#include <cstddef>
#include <cstdint>
#include <string>

#include <libtelnet.h>

#include "host/linux/line/stream/telnet_filter.h"

static void check(bool holds) {
  if (!holds) __builtin_trap();
}

static std::string sort(TelnetFilter &filter, const uint8_t *data, size_t size) {
  std::string out(size + TELNET_FILTER_GROWTH, '\0');
  size_t n = telnet_filter(filter, data, size, reinterpret_cast<uint8_t *>(out.data()));
  check(n <= size + TELNET_FILTER_GROWTH);
  out.resize(n);
  return out;
}

static const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0},
};

static void on_event(telnet_t *, telnet_event_t *event, void *) {
  if (event->type == TELNET_EV_COMPRESS) check(false);
  if (event->type == TELNET_EV_SUBNEGOTIATION) check(telnet_filter_allows(event->sub.telopt));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t cut = data[0] % size;
  data++;
  size--;
  if (cut > size) cut = size;

  TelnetFilter whole{};
  std::string sorted = sort(whole, data, size);
  TelnetFilter split{};
  std::string pieces = sort(split, data, cut);
  pieces += sort(split, data + cut, size - cut);
  check(pieces == sorted);

  telnet_t *telnet = telnet_init(options, on_event, 0, nullptr);
  if (telnet == nullptr) return 0;
  telnet_recv(telnet, sorted.data(), sorted.size());
  telnet_free(telnet);
  return 0;
}
