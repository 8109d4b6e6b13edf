// The exit codes the board reads when the program ends: one list for every
// part that ends it (the door's call endings, the command line, and the
// machine's own end on a hang-up it cannot hand to the door), so the board
// sees the same code for the same end whoever ends it.
#pragma once

enum : int {
  EXIT_NORMAL = 0,        // QUIT, PREV in MAIN, start-up failure, pager hang-up
  EXIT_COMMAND_LINE = 1,  // a bad command line, or a line it names unreachable
  EXIT_DROP_FILE = 1,     // the drop file could not be read
  EXIT_HANG_UP = 99,      // hang-up at a menu, or a menu file missing
};
