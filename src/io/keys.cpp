// Key input from both sides: the local keyboard with the sysop's hot keys,
// the caller's bytes, the carrier watch and the idle timer.
#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "serial/com.h"

// Each 0 or 1; only poll_keyboard sets a request.
static int16_t abortRequested;
static int16_t flushRequested;
static int16_t chatRequested;
static int16_t inChat;

static int16_t keyQueue[16];
static int16_t keyWriteIndex;
static int16_t keyReadIndex;
// Keys a program run from the menu left unread, taken before the driver's
// ring: they were typed first.
static uint8_t givenBack[KEYS_GIVEN_BACK_MAX];
static size_t givenBackHead, givenBackCount;

void io_reset() {
  door_end_reset();
  time_limit_enforce(false);
  program_idle_limit(0);
  abortRequested = flushRequested = chatRequested = inChat = 0;
  keyWriteIndex = keyReadIndex = 0;
  givenBackHead = givenBackCount = 0;
  output_reset();
}

enum : int {
  BELL_SECONDS = 120,
  DROP_AFTER_BELL_SECONDS = 60,
};

// A queue has no full test: at most one key waits between calls, because
// every poll is followed at once by a take. A key that would overrun the
// oldest is dropped rather than wrap the queue into looking empty.
static void queue_key(int key) {
  int16_t next = int16_t((keyWriteIndex + 1) & 15);
  if (next == keyReadIndex) return;
  keyQueue[keyWriteIndex] = int16_t(key);
  keyWriteIndex = next;
}

static bool queue_has_room() { return ((keyWriteIndex + 1) & 15) != keyReadIndex; }

// Reads one waiting key and acts on it as a hot key or queues it.
static void take_key() {
  int key = kbd_getch();
  if (key == 0) key = KEY_EXTENDED + kbd_getch();
  switch (key) {
    case KEY_CTRL_C:
    case KEY_CTRL_X:
      abortRequested = 1;
      return;
    case KEY_CTRL_F:
      flushRequested = 1;
      keyWriteIndex = keyReadIndex;
      return;
    case KEY_ESC:
      if (chatRequested == 1) {
        chatRequested = 0;
        return;
      }
      break;
    case KEY_F10:
      chatRequested = 1;
      return;
  }
  queue_key(key);
}

void poll_keyboard() {
  if (kbd_hit()) take_key();
}

void poll_keyboard_in_wait() {
  while (queue_has_room() && kbd_key_ready()) take_key();
}

int abort_pending() { return abortRequested == 1 ? 1 : 0; }
void abort_take() { abortRequested = 0; }
bool flush_pending() { return flushRequested == 1; }
void flush_take() { flushRequested = 0; }
bool chat_requested() { return chatRequested == 1; }
bool in_chat() { return inChat == 1; }
bool chat_wanted() { return chatRequested == 1 && inChat == 0; }
void chat_begin() { inChat = 1; }
void chat_end() { inChat = 0; }
void chat_cancel() { chatRequested = 0; }

void hot_keys_drop() {
  abortRequested = 0;
  flushRequested = 0;
}

int local_getkey() {
  poll_keyboard();
  if (keyWriteIndex == keyReadIndex) return KEY_NONE;
  int key = keyQueue[keyReadIndex];
  keyReadIndex = int16_t((keyReadIndex + 1) & 15);
  return key;
}

IdleTimer idle_timer_start() {
  int32_t now = dos_time();
  int32_t bell = s32_add(now, BELL_SECONDS);
  return IdleTimer{bell, s32_add(bell, DROP_AFTER_BELL_SECONDS)};
}

int idle_timer_check(IdleTimer *timer) {
  int32_t now = dos_time();
  // By difference: the clock is a wrapping count, and a wait that spans
  // its wrap must still run its full time.
  if (s32_sub(now, timer->bellTime) > 0) {
    // A line that takes nothing (CTS held) would hold the bell, and the
    // hang-up behind it, for the driver's stall time: the caller then gets
    // no bell, the sysop still does.
    if (call_is_remote() && com_tx_room() == 0)
      local_putc(KEY_BELL);
    else
      door_putc(KEY_BELL);
    timer->bellTime = s32_add(timer->dropTime, 1);
  }
  if (s32_sub(now, timer->dropTime) > 0) {
    door_end_call(CALL_END_IDLE);
    return 1;
  }
  return 0;
}

// While keys given back wait, the caller's line is held (RTS down): what
// the caller types meanwhile would otherwise fill the driver's ring behind
// them, faster than the door takes them, and a full ring drops bytes.
void keys_give_back(const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count && givenBackCount < KEYS_GIVEN_BACK_MAX; i++)
    givenBack[(givenBackHead + givenBackCount++) % KEYS_GIVEN_BACK_MAX] = bytes[i];
  if (givenBackCount > 0) com_hold_input(1);
}

int remote_key() {
  if (com_carrier() == 0 || !call_is_remote()) return KEY_NONE;
  if (givenBackCount > 0) {
    int key = givenBack[givenBackHead];
    givenBackHead = (givenBackHead + 1) % KEYS_GIVEN_BACK_MAX;
    if (--givenBackCount == 0) com_hold_input(0);
    return key;
  }
  if (com_rx_empty() == 0) return com_getc();
  return KEY_NONE;
}

// A program types as the PC keyboard does into a DOS program: the sysop's
// keys, hot keys included, are its keys, an extended key as KEY_EXTENDED
// and its scan code (the host makes of it what the program's terminal
// sends). It never waits: the host asks between its own waits, and a look
// that found nothing twice must not idle the machine (the program's
// terminal is not watched meanwhile).
int program_key() {
  if (keyWriteIndex != keyReadIndex) {
    int key = keyQueue[keyReadIndex];
    keyReadIndex = int16_t((keyReadIndex + 1) & 15);
    return key;
  }
  if (kbd_key_ready()) {
    int key = kbd_getch();
    return key != 0 ? key : KEY_EXTENDED + kbd_getch();
  }
  return remote_key();
}

int key_wait_step(IdleTimer *timer) {
  if (abortRequested == 1) {
    abortRequested = 0;
    return KEY_ABORTED;
  }
  if (chatRequested == 1 && inChat == 0) {
    sysop_chat();
    *timer = idle_timer_start();
  }
  if (carrier_lost()) return KEY_WAIT_ENDED;
  if (idle_timer_check(timer)) return KEY_WAIT_ENDED;
  if (time_limit_check(true)) return KEY_WAIT_ENDED;
  int key = local_getkey();
  if (key != KEY_NONE) return key;
  return remote_key();
}

// 0 when the wait ended without a key: an abort, a hang-up or the time.
int wait_key() {
  IdleTimer timer = idle_timer_start();
  for (;;) {
    int key = key_wait_step(&timer);
    if (key == KEY_ABORTED || key == KEY_WAIT_ENDED) return 0;
    if (key != KEY_NONE) return key;
  }
}
