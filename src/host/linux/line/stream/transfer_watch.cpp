// Reading ZMODEM's markers out of a byte stream.
#include "host/linux/line/stream/transfer_watch.h"

TransferSign transfer_watch(TransferWatch &watch, uint8_t byte) {
  static const uint8_t header[] = {'*', '*', TRANSFER_ZDLE, 'B', '0', '8'};
  bool over = watch.o && byte == 'O';
  watch.o = byte == 'O' && !over;
  if (byte == header[watch.matched]) {
    watch.matched++;
    if (watch.matched == 4) return TransferSign::Header;
    if (watch.matched == sizeof header) {
      watch.matched = 0;
      return TransferSign::Finish;
    }
    return over ? TransferSign::Over : TransferSign::None;
  }
  // A third star still leaves two before what follows.
  watch.matched = byte == '*' ? (watch.matched == 2 ? 2 : 1) : 0;
  return over ? TransferSign::Over : TransferSign::None;
}
