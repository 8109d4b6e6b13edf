// A node's live page: one connection to the node's socket however many
// browsers look at it, opened with "watch" (never the keyboard) or, with
// --web-keys, with "attach" (the keyboard when no sysop holds it). The
// newest page is kept; views are woken at most every WEB_PUSH_MS, so a
// door that redraws fast costs the server no more than that.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "tools/web/web_internal.h"

static std::map<int, std::unique_ptr<WebPage>> pages;

static void page_end(WebPage &page) {
  if (page.fd >= 0) close(page.fd);
  page.fd = -1;
  page.ended = true;
  page.driving = false;
  web_http_wake_node(page.number);
}

WebPage *web_watch_open(WebNode *node, bool keys) {
  auto it = pages.find(node->number);
  if (it != pages.end() && !it->second->ended) return it->second.get();
  int fd = node_connect(node->path, true);
  if (fd < 0) return nullptr;
  const char *request = keys ? "attach\n" : "watch\n";
  if (send(fd, request, strlen(request), MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(strlen(request))) {
    close(fd);
    return nullptr;
  }
  // A new call on a node whose last one ended: the views that still hold
  // the page keep it, and it starts again.
  std::unique_ptr<WebPage> &slot = pages[node->number];
  int views = slot ? slot->views : 0;
  if (!slot) slot = std::make_unique<WebPage>();
  *slot = WebPage{};
  slot->number = node->number;
  slot->fd = fd;
  slot->keys = keys;
  slot->row = slot->col = -1;
  slot->openedAt = web_now_ms();
  slot->views = views;
  return slot.get();
}

void web_watch_hold(WebPage *page) { page->views++; }

void web_watch_release(WebPage *page) {
  if (--page->views > 0) return;
  if (page->fd >= 0) close(page->fd);
  pages.erase(page->number);
}

static const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string web_watch_frame(const WebPage *page) {
  char head[32];
  snprintf(head, sizeof head, "%d %d ", page->row, page->col);
  std::string out = head;
  const uint8_t *in = page->cells;
  size_t n = sizeof page->cells;
  out.reserve(out.size() + (n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = unsigned(in[i]) << 16 | (i + 1 < n ? unsigned(in[i + 1]) << 8 : 0) |
                 (i + 2 < n ? in[i + 2] : 0);
    out += BASE64[v >> 18 & 63];
    out += BASE64[v >> 12 & 63];
    out += i + 1 < n ? BASE64[v >> 6 & 63] : '=';
    out += i + 2 < n ? BASE64[v & 63] : '=';
  }
  return out;
}

bool web_watch_key(WebPage *page, int key) {
  if (page->fd < 0 || key < 1 || key > ATTACH_KEY_MAX) return false;
  char request[24];
  int n = snprintf(request, sizeof request, "key %d\n", key);
  return send(page->fd, request, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL) == n;
}

static void take_frames(WebPage &page) {
  size_t used = 0;
  AttachFrame frame;
  bool changed = false;
  while (size_t took = attach_frame_next(page.held + used, page.heldLen - used, &frame)) {
    if (frame.kind == 'P') {
      if (!page.havePage || page.row != frame.row || page.col != frame.col ||
          memcmp(page.cells, frame.cells, sizeof page.cells) != 0) {
        memcpy(page.cells, frame.cells, sizeof page.cells);
        page.row = frame.row;
        page.col = frame.col;
        page.havePage = true;
        page.seq++;
        changed = true;
      }
    } else if (frame.kind == 'I') {
      if (page.infoSeq == 0 || strcmp(page.info, frame.text) != 0) {
        snprintf(page.info, sizeof page.info, "%s", frame.text);
        page.infoSeq++;
        changed = true;
      }
    } else if (frame.kind == 'M') {
      bool driving = strcmp(frame.text, "driving") == 0;
      if (driving || strcmp(frame.text, "watching") == 0) {
        page.driving = driving;
        changed = true;
      }
    }
    used += took;
  }
  memmove(page.held, page.held + used, page.heldLen - used);
  page.heldLen -= used;
  if (!changed) return;
  long long now = web_now_ms();
  if (now - page.lastPushAt >= WEB_PUSH_MS) {
    page.lastPushAt = now;
    web_http_wake_node(page.number);
  } else {
    page.pushDue = true;
  }
}

static void page_read(WebPage &page) {
  ssize_t n = recv(page.fd, page.held + page.heldLen, sizeof page.held - page.heldLen,
                   MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    page_end(page);
    return;
  }
  page.heldLen += size_t(n);
  take_frames(page);
}

int web_watch_poll_fds(std::vector<pollfd> &fds) {
  int n = 0;
  for (auto &entry : pages) {
    if (entry.second->fd < 0) continue;
    fds.push_back(pollfd{entry.second->fd, POLLIN, 0});
    n++;
  }
  return n;
}

void web_watch_poll_done(const pollfd *fds, size_t n) {
  size_t i = 0;
  for (auto &entry : pages) {
    WebPage &page = *entry.second;
    if (page.fd < 0) continue;
    if (i >= n) break;
    if (fds[i].fd == page.fd && fds[i].revents) page_read(page);
    i++;
  }
}

int web_watch_timeout() {
  long long now = web_now_ms();
  long long soonest = -1;
  for (auto &entry : pages) {
    const WebPage &page = *entry.second;
    long long at = -1;
    if (page.pushDue) at = page.lastPushAt + WEB_PUSH_MS;
    else if (!page.havePage && !page.ended) at = page.openedAt + WEB_FIRST_PAGE_MS;
    if (at < 0) continue;
    long long left = at > now ? at - now : 0;
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return int(soonest);
}

void web_watch_tick() {
  long long now = web_now_ms();
  for (auto &entry : pages) {
    WebPage &page = *entry.second;
    if (page.pushDue && now >= page.lastPushAt + WEB_PUSH_MS) {
      page.pushDue = false;
      page.lastPushAt = now;
      web_http_wake_node(page.number);
    }
    // A socket that gives no page is not a door that works: let it go.
    if (!page.havePage && !page.ended && now >= page.openedAt + WEB_FIRST_PAGE_MS)
      page_end(page);
  }
}

void web_watch_stop() {
  for (auto &entry : pages)
    if (entry.second->fd >= 0) close(entry.second->fd);
  pages.clear();
}
