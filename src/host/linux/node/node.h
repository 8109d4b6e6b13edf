// This node of the board: its number, the record of its call, the call log
// and the attach socket a sysop watches a headless door through. Internal
// to host/linux.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

// --- the call record (node_record.cpp) ----------------------------------------
// The node number the board gave (1 unless set).
void node_set_number(int number);
int node_number();
// The caller or the sysop pressed something: the idle count starts again.
void node_note_input();
// A terminating signal ends the call unless the door said otherwise first.
void node_note_signal(int signal);
// Text the door printed; its last line explains a start-up failure.
void node_note_printed(const char *text);
// The call as the node list shows it, one line without a newline:
// node, caller, menu, minutes on and idle seconds separated by tabs.
void node_describe(char *out, size_t size);
// How the call ended, for the log: what the door said, else the signal.
void node_end_text(char *out, size_t size, int exitCode);
const char *node_caller();
// Whole minutes since the door started.
int node_minutes_on();

// --- the call log (call_log.cpp) ------------------------------------------------
// Where the log goes: a file, "-" for standard error, "none" for nowhere;
// nullptr for PELLORA.LOG in the door's directory.
void call_log_set(const char *where);
// Opens the log when the door starts; a warning when it cannot be.
void call_log_begin();
// Appends the call's line with one write. A log that cannot be written is
// a warning on standard error.
void call_log_write(int exitCode);

// --- the attach socket (attach_server.cpp) --------------------------------------
// Publishes the page on the node's socket unless PELLORA_SCREEN says
// otherwise; a socket that cannot be made is a warning and the call goes on.
void attach_start();
// Closes every watcher and removes the socket.
void attach_stop();
int attach_poll_fds(struct pollfd *fds, int max);
void attach_poll_done(const struct pollfd *fds, int n);
// The page as the door shows it; watchers get it when they can take it.
void attach_show(const uint16_t *cells, int cursorRow, int cursorCol);
void attach_bell();
// Next key from the watcher who drives the keyboard, -1 for none.
int attach_key_read();

// --- where sockets live (attach_path.cpp) ----------------------------------------
// The directory of the nodes' sockets: $XDG_RUNTIME_DIR, else
// /tmp/pellora-<uid>. With create, a missing /tmp one is made 0700. false
// after writing why into reason when it is not a directory of this user's
// alone.
bool attach_socket_dir(char *out, size_t size, bool create, char *reason, size_t reasonSize);
// The socket path of a node in that directory.
bool attach_node_path(const char *dir, int node, char *out, size_t size);

// --- what goes over the socket -----------------------------------------------------
// A watcher sends lines of at most ATTACH_REQUEST_MAX bytes: "attach" (send
// me the page), "info" (the node line, then the door closes), "key N" (a PC
// key as host_key_read gives it). The door sends frames led by one byte:
// 'P' cursor row, cursor column, then the 80x25 cells as character and
// attribute bytes; 'B' the bell; 'M' a text line for the sysop (the
// watcher's part, or why the door let it go); 'I' the node line.
enum {
  ATTACH_PAGE_CELLS = 80 * 25,
  ATTACH_PAGE_FRAME = 3 + 2 * ATTACH_PAGE_CELLS,
  ATTACH_REQUEST_MAX = 32,
  ATTACH_KEY_MAX = 0x1FF,
};

// --- the sysop's side of the sockets (node_list.cpp) ------------------------------
// A blocking connection to a node's socket, -1 with errno set.
int node_connect(const char *path);
// The live nodes in the socket directory: each socket that takes a
// connection and answers "info", as lines of node_describe in node order.
// Returns how many were found (at most max); -1 when the directory cannot
// be used (the reason is printed).
struct NodeSeen {
  int number;
  char path[108];
  char line[256];
};
int node_find_all(NodeSeen *nodes, int max);
void node_print_list(const NodeSeen *nodes, int count);
