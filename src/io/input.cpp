// Line input with echo and simple editing, and the prompts built on it.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "io/io.h"
#include "io/waiting.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "serial/com.h"
#include "kit/ascii.h"

enum : int {
  HIT_ENTER_LENGTH = 20,
  YES_NO_LENGTH = 75,
};

// Ctrl-F from the sysop: what the caller typed ahead and what waits at the
// local keyboard is thrown away before the line begins.
static void flush_typeahead() {
  com_rx_reset();
  while (kbd_hit()) kbd_getch();
  flush_take();
}

// The next key from either side, with the hot keys, the carrier and the
// idle timer watched meanwhile; -1 when the line ended by a hang-up. The
// sysop's abort erases what was typed and the line goes on.
static int next_key(int *count) {
  IdleTimer timer = idle_timer_start();
  for (;;) {
    int key = key_wait_step(&timer);
    if (key == KEY_ABORTED) {
      for (; *count > 0; (*count)--) door_putc(KEY_BACKSPACE);
    } else if (key == KEY_WAIT_ENDED) {
      return KEY_NONE;
    } else if (key != KEY_NONE) {
      return key;
    }
  }
}

// What a hang-up leaves in the buffer: the characters accepted so far, so
// the caller of the prompt still sees a terminated string.
char *input_line(char *buf, int16_t max) {
  if (flush_pending()) flush_typeahead();
  abort_take();
  int count = 0;
  while (count < max) {
    int key = next_key(&count);
    if (key == KEY_NONE) {
      buf[count] = '\0';
      return nullptr;
    }
    if (key == KEY_BACKSPACE || key == KEY_DEL) {
      if (count > 0) {
        door_putc(KEY_BACKSPACE);
        count--;
      }
    } else if (key == KEY_CR) {
      door_putc(KEY_CR);
      door_putc(KEY_LF);
      break;
    } else if (key > 20) {  // 21..255 but DEL, and extended keys
      door_putc(key);
      buf[count++] = char(key & 0xFF);
    }
  }
  buf[count] = '\0';
  return buf;
}

int prompt_line(const char *prompt, char *buf, int16_t max) {
  door_puts(prompt);
  door_puts(": ");
  input_line(buf, max);
  door_newline();
  dos_strupr(buf);
  if (std::strcmp(buf, "OFF") == 0) {
    door_end_call(CALL_END_OFF);
    return 0;
  }
  return int(std::strlen(buf));
}

int hit_enter() {
  static char buffer[HIT_ENTER_LENGTH + 1];
  return prompt_line("Hit ENTER", buffer, HIT_ENTER_LENGTH);
}

int prompt_yes_no(const char *prompt, int defaultAnswer) {
  int answer = 0;
  if (defaultAnswer < 128) {
    answer = defaultAnswer >= 0 ? kit_upper(char(defaultAnswer)) : defaultAnswer;
    if (answer != 'Y' && answer != 'N') answer = 0;
  }
  // The prompt is cut to 75 characters, so the question fits one line.
  char question[YES_NO_LENGTH + 8];
  std::snprintf(question, sizeof question, "%.75s (%c/%c)", prompt,
                answer == 'N' ? 'y' : 'Y', answer == 'Y' ? 'n' : 'N');
  char reply[YES_NO_LENGTH + 1];
  for (;;) {
    int length = prompt_line(question, reply, YES_NO_LENGTH);
    if (length == 0 && answer != 0) return answer == 'Y';
    if (length == 1 && (reply[0] == 'Y' || reply[0] == 'N'))
      return reply[0] == 'Y';
    if (hangUp == 1) return answer == 'Y';
  }
}
