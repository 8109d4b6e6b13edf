// What the key waits share: the hot-key flags, the idle timer and the
// caller's side. Internal to io/.
#pragma once

#include <cstdint>

// The sysop's hot keys as the key waits, line input, output and chat see
// them (set by poll_keyboard in keys.cpp). An abort (Ctrl-C or Ctrl-X:
// drop what was typed) is asked with abort_pending in io.h.
void abort_take();       // the abort is acted on
bool flush_pending();    // Ctrl-F: throw the caller's type-ahead away
void flush_take();
bool chat_requested();   // F10 until ESC: the sysop wants to chat
bool in_chat();          // the chat is running
// A chat is asked for and none runs: whoever notices starts it.
bool chat_wanted();
void chat_begin();
void chat_end();
void chat_cancel();      // the caller has gone: the request ends
// An abort or a flush asked during the chat is dropped at its end.
void hot_keys_drop();

// The keyboard read during a wait that sleeps on its own (output waiting
// for a caller who takes nothing): the hot keys are acted on and other keys
// queued while the queue has room (the rest wait at the keyboard); the look
// never sleeps.
void poll_keyboard_in_wait();

// Output's own state back to its first (io_reset calls it).
void output_reset();
// The call not over (io_reset calls it).
void door_end_reset();
// The chat has written its last line: output waits for the caller again.
void output_chat_ended();

// The idle timer of a key wait: a bell after more than 120 seconds, the
// hang-up after more than 180, counted from the timer's start.
struct IdleTimer {
  int32_t bellTime;
  int32_t dropTime;
};
IdleTimer idle_timer_start();
// One pass: sounds the bell once; returns 1 when the time is up, after
// dropping DTR and setting hangUp.
int idle_timer_check(IdleTimer *timer);

// The oldest byte from the caller when the call is up and one is waiting,
// else -1.
int remote_key();

// The carrier watch of the output and the key waits: 1 when a remote call's
// carrier is gone, and hangUp is then set; a local call never loses it.
int carrier_lost();

// What one pass of a key wait gives besides a key (1..255, or KEY_EXTENDED
// and the scan code) and KEY_NONE.
enum : int {
  KEY_ABORTED = -2,    // the sysop's Ctrl-C or Ctrl-X (the request is taken)
  KEY_WAIT_ENDED = -3, // the call ended or the idle time ran out
};
// One pass of a key wait: the sysop's abort, a chat request (the idle timer
// starts anew after the chat), the carrier, the idle timer, then a key from
// the local keyboard before one from the caller.
int key_wait_step(IdleTimer *timer);

// One look at the caller's time where it is held to: a warning when one is
// due (at a key wait, atAWait, the caller's line is written again after
// it); 1 when the time ran out now (DTR dropped, hangUp set).
int time_limit_check(bool atAWait);
