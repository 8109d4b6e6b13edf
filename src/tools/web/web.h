// `pellora --web`: the sysop's web view of the board's nodes, a process of
// its own beside the doors. It reads the sockets the headless doors publish
// and serves every node's record and screen, live, to the sysop's browser.
#pragma once

struct WebSettings {
  const char *listen;  // [ADDR:]PORT or unix:PATH
  const char *dir;     // the nodes' sockets; nullptr for where the doors put them
  bool isPublic;       // may listen beyond loopback
  bool keys;           // a node's page takes the sysop's keys
  const char *recordings = nullptr;  // the calls' recordings; nullptr: PELLORA_RECORD
};

// Serves until SIGINT or SIGTERM; the exit code (1: it could not start).
int web_run(const WebSettings &settings);
