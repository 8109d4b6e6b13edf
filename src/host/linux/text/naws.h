// The telnet window-size report (NAWS): the caller's columns and rows as
// its client sends them. Pure code, so the tests take it on its own.
#pragma once

#include <cstddef>
#include <cstdint>

// The size in a report's subnegotiation data (IAC doubling already undone):
// exactly four bytes, width then height, each big-endian. false for a
// report cut short or too long, and for one with a 0 in it (a client that
// does not know its size).
bool naws_parse(const uint8_t *data, size_t size, int *cols, int *rows);
