// `pellora --web` is served by a program of its own, pellora-web, so the
// door that a board starts for every call loads no HTTP server: the door
// hands the whole command line over to it.
#pragma once

// Replaces this process with pellora-web, given argv as it is (the same
// arguments, so its messages and exit codes are the web view's own). Looks
// beside the running binary first (a build tree), then where the install
// puts it relative to the binary, then at the install's own path. Returns
// only when none can be run, after saying so: the exit code, 1.
int web_handover(char **argv);
