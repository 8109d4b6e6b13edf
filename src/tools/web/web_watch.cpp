// A node's live page: one connection to the node's socket however many
// browsers look at it, opened with "watch" (never the keyboard). With
// --web-keys, a click on one view's screen opens a second connection with
// "attach" (the keyboard when no other sysop holds it), held by that view
// alone and closed as soon as the view goes, so the door lets go at once. The
// newest page is kept; views are woken at most every WEB_PUSH_MS, so a
// door that redraws fast costs the server no more than that.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "tools/cast/cast_screen.h"
#include "tools/web/web_internal.h"

static std::map<int, std::unique_ptr<WebPage>> pages;

static void key_close(WebPage &page) {
  if (page.keyFd >= 0) close(page.keyFd);
  page.keyFd = -1;
  page.holder = 0;
  page.keyAnswered = page.driving = false;
  page.keyHeldLen = 0;
}

static void page_end(WebPage &page) {
  if (page.fd >= 0) close(page.fd);
  page.fd = -1;
  page.ended = true;
  key_close(page);
  web_http_wake_node(page.number);
}

WebPage *web_watch_open(WebNode *node, bool keys) {
  auto it = pages.find(node->number);
  if (it != pages.end() && !it->second->ended) return it->second.get();
  int fd = node_connect(node->path, true);
  if (fd < 0) return nullptr;
  const char *request = "watch\n";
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
  snprintf(slot->path, sizeof slot->path, "%s", node->path);
  slot->fd = fd;
  slot->keyFd = -1;
  slot->keys = keys;
  slot->row = slot->col = -1;
  slot->cols = 80;
  slot->rows = 25;
  slot->openedAt = kit_now_ms();
  slot->views = views;
  return slot.get();
}

void web_watch_hold(WebPage *page) { page->views++; }

void web_watch_release(WebPage *page) {
  if (--page->views > 0) return;
  if (page->fd >= 0) close(page->fd);
  key_close(*page);
  pages.erase(page->number);
}

bool web_watch_take(WebPage *page, unsigned view) {
  if (!page->keys || page->ended || view == 0) return false;
  if (page->keyFd < 0) {
    int fd = node_connect(page->path, true);
    if (fd < 0) return false;
    if (send(fd, "attach\n", 7, MSG_DONTWAIT | MSG_NOSIGNAL) != 7) {
      close(fd);
      return false;
    }
    page->keyFd = fd;
    page->keyAnswered = page->driving = false;
    page->keyHeldLen = 0;
  }
  page->holder = view;
  web_http_wake_node(page->number);
  return true;
}

void web_watch_let_go(WebPage *page) {
  if (page->keyFd < 0 && page->holder == 0) return;
  key_close(*page);
  web_http_wake_node(page->number);
}

std::string web_watch_frame(const WebPage *page) {
  char head[32];
  snprintf(head, sizeof head, "%d %d ", page->row, page->col);
  std::string out = head;
  frame_base64(out, page->cells, 2 * size_t(page->cols) * size_t(page->rows));
  if (page->cols != 80 || page->rows != 25)
    out += " " + std::to_string(page->cols) + " " + std::to_string(page->rows);
  return out;
}

bool web_watch_key(WebPage *page, int key) {
  if (page->keyFd < 0 || key < 1 || key > ATTACH_KEY_MAX) return false;
  char request[24];
  int n = snprintf(request, sizeof request, "key %d\n", key);
  return send(page->keyFd, request, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL) == n;
}

// The keyboard's connection: only the door's word on who drives counts
// (its pages are the watch connection's to show).
static void key_read(WebPage &page) {
  ssize_t n = recv(page.keyFd, page.keyHeld + page.keyHeldLen,
                   sizeof page.keyHeld - page.keyHeldLen, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    web_watch_let_go(&page);
    return;
  }
  page.keyHeldLen += size_t(n);
  size_t used = 0;
  AttachFrame frame;
  bool changed = false;
  while (size_t took = attach_frame_next(page.keyHeld + used, page.keyHeldLen - used, &frame)) {
    if (frame.kind == 'M') {
      bool driving = strcmp(frame.text, "driving") == 0;
      if (driving || strcmp(frame.text, "watching") == 0) {
        changed = changed || !page.keyAnswered || page.driving != driving;
        page.driving = driving;
        page.keyAnswered = true;
      }
    }
    used += took;
  }
  memmove(page.keyHeld, page.keyHeld + used, page.keyHeldLen - used);
  page.keyHeldLen -= used;
  if (changed) web_http_wake_node(page.number);
}

static void take_frames(WebPage &page) {
  size_t used = 0;
  AttachFrame frame;
  bool changed = false;
  while (size_t took = attach_frame_next(page.held + used, page.heldLen - used, &frame)) {
    if (frame.kind == 'P' || frame.kind == 'W') {
      size_t bytes = 2 * size_t(frame.cols) * size_t(frame.rows);
      if (!page.havePage || page.row != frame.row || page.col != frame.col ||
          page.cols != frame.cols || page.rows != frame.rows ||
          memcmp(page.cells, frame.cells, bytes) != 0) {
        memcpy(page.cells, frame.cells, bytes);
        page.row = frame.row;
        page.col = frame.col;
        page.cols = frame.cols;
        page.rows = frame.rows;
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
    }
    used += took;
  }
  memmove(page.held, page.held + used, page.heldLen - used);
  page.heldLen -= used;
  if (!changed) return;
  long long now = kit_now_ms();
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

static void page_came(int fd, short, void *) {
  // Whatever a page's reading closes, the pages are matched by descriptor.
  for (auto &entry : pages) {
    WebPage &page = *entry.second;
    if (fd == page.fd) {
      page_read(page);
      return;
    }
    if (fd == page.keyFd) {
      key_read(page);
      return;
    }
  }
}

void web_watch_wait_on(Loop &loop) {
  for (auto &entry : pages)
    for (int fd : {entry.second->fd, entry.second->keyFd})
      if (fd >= 0) loop_file_once(loop, fd, POLLIN, page_came, nullptr);
}

int web_watch_timeout() {
  long long now = kit_now_ms();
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
  long long now = kit_now_ms();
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
  for (auto &entry : pages) {
    if (entry.second->fd >= 0) close(entry.second->fd);
    key_close(*entry.second);
  }
  pages.clear();
}
