// What the files of the web view share: the nodes as the sockets show them
// (web_nodes.cpp), the live pages (web_watch.cpp), the HTTP side
// (web_http.cpp, web_auth.cpp, web_page.cpp) and the one wait
// (web_loop.cpp).
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/linux/loop/loop.h"
#include "host/linux/node/attach_socket.h"
#include "tools/sysop/nodes.h"
#include "kit/posix/clock.h"

struct MHD_Connection;

enum : int {
  WEB_NODES_MAX = 4096,  // sockets looked at in the directory
  WEB_ANSWER_MS = 1000,  // a node that has not answered "info" by then is left out
  WEB_ROUND_MS = 1000,   // the node list is asked again this often while someone looks
  WEB_FIRST_PAGE_MS = 2000,  // a node page waits this long for the door's first page
  WEB_PUSH_MS = 40,          // a live view is sent a node's page at most this often
  WEB_KEEPALIVE_MS = 25000,  // a quiet live view is sent a comment this often
  WEB_CONNECTIONS_MAX = 512,  // browsers' connections at once
  WEB_ASKS_MAX = 128,         // nodes asked for their line at once
  // What one wait polls, each an open descriptor of the server's own: the
  // signal pipe, the HTTP server's epoll set and the socket directory;
  // each live view's connection; each node being asked; and for each live
  // page, held by at most two requests of a connection, its watch and its
  // keyboard connections.
  WEB_LOOP_FILES = 3 + WEB_CONNECTIONS_MAX + WEB_ASKS_MAX + 2 * 2 * WEB_CONNECTIONS_MAX,
};


// --- the nodes (web_nodes.cpp) --------------------------------------------------------
struct WebPage;
struct WebNode {
  int number;
  char path[108];
  bool answered;     // its last "info" came back: it is listed
  char line[ATTACH_TEXT_MAX];  // node_describe's fields, as the door sent them
  int failures;      // "info" asks in a row that got nothing
  bool askDue;
  WebPage *page;     // the live page while a browser watches it
};
// Where the sockets are; watching the directory for nodes coming and going.
bool web_nodes_start(const char *dir, char *reason, size_t size);
// Asks every node again now (a browser came for the list).
void web_nodes_refresh();
// True when the list was refreshed at or after the time.
bool web_nodes_fresh_since(long long when);
// The node, or nullptr when no socket of that number is known.
WebNode *web_nodes_find(int number);
// The listed nodes as a JSON array, in node order.
std::string web_nodes_json();
// One node line as a JSON object of its fields (the list's, less "node").
std::string web_node_info_json(const char *line);
const char *web_nodes_dir();
// Names the descriptors the nodes wait on for the next wait.
void web_nodes_wait_on(Loop &loop);
// Milliseconds until the nodes want a look without an event, -1 for none.
int web_nodes_timeout(bool someoneLooks);
void web_nodes_tick(bool someoneLooks);
void web_nodes_stop();

// --- the live pages (web_watch.cpp) ------------------------------------------------------
struct WebPage {
  int number;
  char path[108];      // the node's socket
  int fd;              // the watch connection, -1 once it ended
  bool keys;           // --web-keys: a click on a view may take the keyboard
  int keyFd;           // the "attach" connection a click opened, -1 while none
  unsigned holder;     // the view whose click took it, 0 for none
  bool keyAnswered;    // the door said "driving" or "watching" on keyFd
  bool driving;        // the door handed keyFd the keyboard
  uint8_t keyHeld[2 * ATTACH_PAGE_FRAME];
  size_t keyHeldLen;
  bool havePage;
  bool ended;          // the door closed the connection: the call is over
  unsigned seq;        // bumped for each new page
  int row, col;
  int cols, rows;  // 80x25, or a program's screen at its caller's size
  uint8_t cells[2 * ATTACH_WIDE_COLS_MAX * ATTACH_WIDE_ROWS_MAX];
  uint8_t held[ATTACH_WIDE_FRAME_MAX + ATTACH_PAGE_FRAME];
  size_t heldLen;
  long long openedAt;
  long long lastPushAt;
  bool pushDue;        // a change waits for WEB_PUSH_MS to pass
  int views;           // live views and waiting requests that hold it
  char info[ATTACH_TEXT_MAX];  // the node line the door last sent it
  unsigned infoSeq;    // bumped for each new node line, 0: none yet
};
// The node's live page, opened on first use; nullptr when the node
// cannot be reached.
WebPage *web_watch_open(WebNode *node, bool keys);
void web_watch_hold(WebPage *page);
void web_watch_release(WebPage *page);
// "ROW COL BASE64" of the page's cells; a program's screen of another
// size adds " COLS ROWS".
std::string web_watch_frame(const WebPage *page);
// Sends a PC key to the door; false when the connection would not take it.
bool web_watch_key(WebPage *page, int key);
// A view's click: asks the door for the keyboard on a connection of its own
// ("attach"), which the view then holds; false when the node cannot be reached.
bool web_watch_take(WebPage *page, unsigned view);
// The holder is gone: its connection is closed, so the door lets go at once.
void web_watch_let_go(WebPage *page);
void web_watch_wait_on(Loop &loop);
int web_watch_timeout();
void web_watch_tick();
void web_watch_stop();

// --- the HTTP side (web_http.cpp) ------------------------------------------------------------
struct WebHttpSettings {
  bool keys;
  bool unixSocket;  // no Host check: only the board's own web server reaches it
  int port;
};
bool web_http_start(int listenFd, const WebHttpSettings &settings, char *reason, size_t size);
// Live views and waiting requests of a node (or of the list, for 0) are
// looked at again.
void web_http_wake_node(int number);
void web_http_wake_list();
bool web_http_someone_looks();
void web_http_wait_on(Loop &loop);
void web_http_run();
int web_http_timeout();
void web_http_tick();
void web_http_stop();

// --- who may ask (web_auth.cpp) -----------------------------------------------------------------
enum { WEB_TOKEN_BYTES = 32 };
// Makes the token and writes it to the token file; false after saying why.
bool web_auth_start(const char *socketDir, char *reason, size_t size);
const char *web_auth_token();
const char *web_auth_token_path();
// Exactly the token, compared in constant time.
bool web_auth_token_is(const char *given);
void web_auth_stop();

// --- what is served (web_page.cpp) ----------------------------------------------------------------
std::string web_page_list(const std::string &nodesJson);
// info: the node line as web_node_info_json gives it, "" when none came yet.
std::string web_page_node(int number, const std::string &frame, bool keys,
                          const std::string &info);
const std::string &web_page_script();
const std::string &web_page_style();
// Text for an HTML attribute or element: & < > " ' as entities.
std::string web_page_escape(const std::string &text);
// The door's bytes (code page 437) as UTF-8, control bytes as their glyphs.
std::string web_page_cp437(const char *text);

// --- the recordings (web_recordings.cpp) --------------------------------------------------------
// The recordings directory (dir, else PELLORA_RECORD); none is no error.
bool web_recordings_start(const char *dir);
bool web_recordings_on();
// Whether the name is one the door gives a recording; its node.
bool web_recordings_name_ok(const char *name, int *node);
// Every recording as a JSON array: name, node, date, caller, seconds, end.
std::string web_recordings_json();
// The recording played back: its frames (as the live view's) with their
// times and its markers with the frame each seeks to; false when there is
// no such recording or it cannot be read as one.
bool web_recordings_play_json(const char *name, std::string &out);
std::string web_page_recordings(const std::string &listJson, bool on);
std::string web_page_play(const std::string &name);

// --- the one wait (web_loop.cpp) ----------------------------------------------------------------
// Waits for the next event of any part and hands it over; false once a
// signal asked the server to end.
bool web_loop_once();
void web_loop_start();
