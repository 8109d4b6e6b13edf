// The sysop's side of the nodes' sockets, shared by --nodes and --attach.
#pragma once

#include "host/linux/node/attach_socket.h"

// A connection to a node's socket, -1 with errno set. A non-blocking one
// fails with EAGAIN at once when the node's backlog is full.
int node_connect(const char *path, bool nonBlocking = false);
// A connection made within timeoutMs (a node whose queue is full is not
// waited on longer), blocking from then on; -1 with errno set.
int node_connect_within(const char *path, int timeoutMs);
// Whether a directory entry is a node's socket ("pellora-node7.sock"):
// its number, and its path in dir.
bool node_socket_name(const char *dir, const char *name, int *number, char *path, size_t size);
// The live nodes in the socket directory: each socket that takes a
// connection and answers "info", as lines of node_describe in node order.
// Returns how many were found (at most max); -1 when the directory cannot
// be used (the reason is printed).
struct NodeSeen {
  int number;
  char path[108];
  char line[ATTACH_TEXT_MAX];
};
int node_find_all(NodeSeen *nodes, int max);
void node_print_list(const NodeSeen *nodes, int count);
