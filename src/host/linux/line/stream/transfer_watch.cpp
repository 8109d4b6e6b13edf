// Reading ZMODEM's markers out of a byte stream.
#include "host/linux/line/stream/transfer_watch.h"

int transfer_hex(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

TransferSign transfer_watch(TransferWatch &watch, uint8_t byte) {
  static const uint8_t lead[] = {'*', '*', TRANSFER_ZDLE, 'B'};
  bool over = watch.o && byte == 'O';
  watch.o = byte == 'O' && !over;
  watch.type = TRANSFER_NO_TYPE;
  TransferSign none = over ? TransferSign::Over : TransferSign::None;
  if (watch.matched < sizeof lead && byte == lead[watch.matched]) {
    watch.matched++;
    return watch.matched == sizeof lead ? TransferSign::Header : none;
  }
  int digit = transfer_hex(byte);
  if (watch.matched >= sizeof lead && digit >= 0) {
    if (watch.matched == sizeof lead) {
      watch.high = uint8_t(digit);
      watch.matched++;
      return none;
    }
    watch.matched = 0;
    watch.type = uint8_t(watch.high << 4 | digit);
    return watch.type == TRANSFER_ZFIN ? TransferSign::Finish : none;
  }
  // A third star still leaves two before what follows.
  watch.matched = byte == '*' ? (watch.matched == 2 ? 2 : 1) : 0;
  return none;
}
