// The nodes as their sockets show them: the directory is watched for doors
// coming and going, and while a browser looks at the list every node is
// asked "info" again each second. Nothing here waits on a node: every ask
// is a non-blocking connection with a deadline, at most ASKS_MAX at once,
// and a socket that answers junk or nothing is simply left off the list.
#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "tools/web/web_internal.h"

enum { ASKS_MAX = WEB_ASKS_MAX, FAILURES_BACKOFF_MAX = 5 };

struct Ask {
  int fd;
  int number;
  char answer[ATTACH_TEXT_MAX];
  size_t got;
  long long deadline;
};

static char socketDir[300];
static int watchFd = -1;  // inotify on the directory, -1 when it cannot be watched
static bool scanDue = true;
static std::map<int, std::unique_ptr<WebNode>> nodes;
static std::vector<Ask> asks;
static bool roundRunning, refreshWanted;
static long long roundStartedAt = -1, roundDoneAt = -1;
static unsigned roundCount;

static void watch_directory() {
  if (watchFd >= 0) return;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  if (inotify_add_watch(fd, socketDir, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    close(fd);
    return;  // not there yet: scanned again when someone looks
  }
  watchFd = fd;
}

bool web_nodes_start(const char *dir, char *reason, size_t size) {
  if (dir) {
    struct stat st {};
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
      snprintf(reason, size, "--web-dir %s: %s", dir,
               S_ISDIR(st.st_mode) || st.st_mode == 0 ? strerror(errno) : "not a directory");
      return false;
    }
    snprintf(socketDir, sizeof socketDir, "%s", dir);
  } else if (!attach_socket_dir(socketDir, sizeof socketDir, true, reason, size)) {
    return false;
  }
  watch_directory();
  return true;
}

const char *web_nodes_dir() { return socketDir; }

static void scan() {
  scanDue = false;
  watch_directory();
  DIR *listing = opendir(socketDir);
  std::map<int, bool> present;
  if (listing) {
    while (struct dirent *entry = readdir(listing)) {
      int number = 0;
      char path[108];
      if (!node_socket_name(socketDir, entry->d_name, &number, path, sizeof path)) continue;
      if (present.size() >= WEB_NODES_MAX) break;
      present[number] = true;
      if (nodes.count(number)) continue;
      auto node = std::make_unique<WebNode>();
      node->number = number;
      snprintf(node->path, sizeof node->path, "%s", path);
      node->askDue = true;
      nodes[number] = std::move(node);
    }
    closedir(listing);
  }
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    for (Ask &ask : asks)
      if (ask.number == it->first) ask.number = 0;
    it = nodes.erase(it);
  }
}

WebNode *web_nodes_find(int number) {
  if (scanDue) scan();
  auto it = nodes.find(number);
  return it == nodes.end() ? nullptr : it->second.get();
}

static void answered(int number, const char *line) {
  auto it = nodes.find(number);
  if (it == nodes.end()) return;
  WebNode &node = *it->second;
  if (line) {
    node.answered = true;
    node.failures = 0;
    snprintf(node.line, sizeof node.line, "%s", line);
  } else {
    node.answered = false;
    if (node.failures < FAILURES_BACKOFF_MAX) node.failures++;
  }
}

static void finish(Ask &ask) {
  close(ask.fd);
  ask.fd = -1;
  char *newline = static_cast<char *>(memchr(ask.answer, '\n', ask.got));
  bool good = ask.got > 0 && ask.answer[0] == 'I' && newline;
  if (good) *newline = 0;
  if (ask.number) answered(ask.number, good ? ask.answer + 1 : nullptr);
}

// The nodes that answered last time are asked first: sockets that keep
// silent cannot hold up the live doors' answers.
static void start_asks() {
  for (int pass = 0; pass < 2; pass++)
    for (auto &entry : nodes) {
      if (asks.size() >= ASKS_MAX) return;
      WebNode &node = *entry.second;
      if (!node.askDue || (pass == 0 && !node.answered)) continue;
      node.askDue = false;
      int fd = node_connect(node.path, true);
      static const char request[] = "info\n";
      if (fd >= 0 && send(fd, request, sizeof request - 1, MSG_DONTWAIT | MSG_NOSIGNAL) !=
                         ssize_t(sizeof request - 1)) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) {
        answered(node.number, nullptr);
        continue;
      }
      Ask ask{};
      ask.fd = fd;
      ask.number = node.number;
      ask.deadline = kit_now_ms() + WEB_ANSWER_MS;
      asks.push_back(ask);
    }
}

static bool any_due() {
  for (auto &entry : nodes)
    if (entry.second->askDue) return true;
  return false;
}

static void start_round() {
  if (scanDue) scan();
  roundRunning = true;
  refreshWanted = false;
  roundStartedAt = kit_now_ms();
  roundCount++;
  // A socket that keeps failing is asked ever less often: 2, 4 ... 32 rounds.
  for (auto &entry : nodes) {
    WebNode &node = *entry.second;
    unsigned every = 1u << node.failures;
    node.askDue = node.failures == 0 || roundCount % every == 0;
  }
}

void web_nodes_refresh() { refreshWanted = true; }

bool web_nodes_fresh_since(long long when) {
  return !roundRunning && roundStartedAt >= when && roundDoneAt >= when;
}

static void put_json_text(std::string &out, const char *text) {
  std::string utf8 = web_page_cp437(text);
  out += '"';
  for (unsigned char c : utf8) {
    // Quotes, backslashes and every character markup is made of go as
    // escapes: the list is read as data, never as a page.
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

std::string web_node_info_json(const char *line) {
  AttachInfo info;
  attach_info_parse(line, &info);
  std::string out = "{\"caller\":";
  put_json_text(out, info.caller);
  out += ",\"menu\":";
  put_json_text(out, info.menu);
  char numbers[64];
  snprintf(numbers, sizeof numbers, ",\"minutes\":%ld,\"idle\":%ld,\"line\":",
           strtol(info.minutesOn, nullptr, 10), strtol(info.idle, nullptr, 10));
  out += numbers;
  put_json_text(out, info.line);
  const struct {
    const char *name;
    const char *value;
  } added[] = {{"size", info.size},         {"left", info.minutesLeft}, {"doing", info.doing},
               {"text", info.encoding},     {"keys", info.keyboard},    {"viewers", info.watchers}};
  for (const auto &field : added) {
    out += ",\"";
    out += field.name;
    out += "\":";
    put_json_text(out, field.value);
  }
  out += '}';
  return out;
}

std::string web_nodes_json() {
  std::string out = "[";
  for (auto &entry : nodes) {
    const WebNode &node = *entry.second;
    if (!node.answered) continue;
    if (out.size() > 1) out += ',';
    char head[32];
    snprintf(head, sizeof head, "{\"node\":%d,", node.number);
    out += head;
    out += web_node_info_json(node.line).substr(1);
  }
  out += ']';
  return out;
}

static void read_answer(Ask &ask) {
  ssize_t n = recv(ask.fd, ask.answer + ask.got, sizeof ask.answer - 1 - ask.got, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n > 0) ask.got += size_t(n);
  if (n <= 0 || memchr(ask.answer, '\n', ask.got) || ask.got == sizeof ask.answer - 1) finish(ask);
}

static void nodes_came(int fd, short, void *) {
  if (fd == watchFd) {
    char events[4096];
    while (read(watchFd, events, sizeof events) > 0) {
    }
    scanDue = true;
    struct stat st {};
    if (stat(socketDir, &st) != 0) {  // the directory itself went away
      close(watchFd);
      watchFd = -1;
    }
    return;
  }
  for (Ask &ask : asks)
    if (ask.fd == fd) {
      read_answer(ask);
      return;
    }
}

void web_nodes_wait_on(Loop &loop) {
  if (watchFd >= 0) loop_file_once(loop, watchFd, POLLIN, nodes_came, nullptr);
  for (const Ask &ask : asks) loop_file_once(loop, ask.fd, POLLIN, nodes_came, nullptr);
}

int web_nodes_timeout(bool someoneLooks) {
  if (scanDue && (someoneLooks || watchFd >= 0)) return 0;
  long long now = kit_now_ms();
  long long soonest = -1;
  auto consider = [&](long long at) {
    long long left = at > now ? at - now : 0;
    if (soonest < 0 || left < soonest) soonest = left;
  };
  for (const Ask &ask : asks) consider(ask.deadline);
  if (refreshWanted && !roundRunning) consider(now);
  if (roundRunning && asks.empty()) consider(now);
  if (someoneLooks && !roundRunning) consider(roundStartedAt + WEB_ROUND_MS);
  return int(soonest);
}

void web_nodes_tick(bool someoneLooks) {
  long long now = kit_now_ms();
  if (scanDue) {
    scan();
    // A door that came or went: asked at once when someone looks.
    if (someoneLooks && !roundRunning) refreshWanted = true;
  }
  for (Ask &ask : asks)
    if (ask.fd >= 0 && now >= ask.deadline) finish(ask);
  for (size_t i = 0; i < asks.size();) {
    if (asks[i].fd < 0) {
      asks[i] = asks.back();
      asks.pop_back();
    } else {
      i++;
    }
  }
  if (!roundRunning && (refreshWanted || (someoneLooks && now >= roundStartedAt + WEB_ROUND_MS)))
    start_round();
  if (roundRunning) {
    start_asks();
    if (asks.empty() && !any_due()) {
      roundRunning = false;
      roundDoneAt = kit_now_ms();
      web_http_wake_list();
    }
  }
}

void web_nodes_stop() {
  for (Ask &ask : asks)
    if (ask.fd >= 0) close(ask.fd);
  asks.clear();
  if (watchFd >= 0) close(watchFd);
  watchFd = -1;
}
