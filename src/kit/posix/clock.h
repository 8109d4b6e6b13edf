#pragma once

// Milliseconds on the monotonic clock: for deadlines and waits, never for a
// time of day (a wall clock set back must not stretch a wait).
long long kit_now_ms();
// The same clock in microseconds, for times written down to the microsecond
// (a trace's lines, a recording's events).
long long kit_now_us();
