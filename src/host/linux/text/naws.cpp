// Reading a telnet window-size report.
#include "host/linux/text/naws.h"

bool naws_parse(const uint8_t *data, size_t size, int *cols, int *rows) {
  if (data == nullptr || size != 4) return false;
  int width = data[0] << 8 | data[1];
  int height = data[2] << 8 | data[3];
  if (width == 0 || height == 0) return false;
  *cols = width;
  *rows = height;
  return true;
}
