// The sysop's side of the nodes' sockets, shared by --nodes and --attach.
#pragma once

#include "host/linux/node/attach_socket.h"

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
