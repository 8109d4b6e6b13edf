// `pellora --play FILE`: a call's recording played on the sysop's terminal
// at the pace it was made, with keys to pause, skip to the next marker,
// change the speed and quit. Written at once when standard output is not a
// terminal. Returns the exit code (1: the file cannot be read as one).
#pragma once

int play_run(const char *path);
