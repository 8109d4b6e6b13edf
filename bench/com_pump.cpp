// Whole-process throughput of the serial path: a file's bytes go through
// com_putc, the 8250 model and the Linux line to whoever connects to COM1.
// The com_pump target, run by bench/com_throughput.sh (not part of
// pellora_bench, which runs on the test host).
#include <cstdio>

#include "host/host.h"
#include "serial/com.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  host_start();
  FILE *in = fopen(argv[1], "rb");
  if (in == nullptr || com_install(1) != 0) host_exit(3);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0)
    for (size_t i = 0; i < n; i++)
      if (com_putc(uint8_t(buf[i])) != 0) host_exit(4);
  // The ring's last bytes leave the UART before the line is flushed.
  while (com_view().txCount != 0) com_carrier();
  com_carrier();
  com_remove();
  host_exit(0);
}
