// The machine functions the serial driver calls for every byte (a port
// access, the interrupt flag, the machine entry) are inlined into the
// driver's own functions across files by link-time optimisation: a call
// and return, the register saves and the argument moves cost about as much
// as the access itself. Without link-time optimisation (tests, sanitizer and
// fuzz builds) they are inlined only within their own file.
//
// GCC warns that a function not declared inline "might not be inlinable";
// across files it is, with LTO. Only the machine's files that define such
// functions include this header, and the warning is off in them alone.
#pragma once

#define MACHINE_INLINE [[gnu::always_inline]]

#pragma GCC diagnostic ignored "-Wattributes"
