// The HTTP side, on libmicrohttpd driven from the server's own wait: one
// thread, every connection non-blocking. A live view is a Server-Sent
// Events response whose reader suspends its connection while there is
// nothing new and is resumed when its node changes, so a hundred idle
// views cost no thread and no wake-up, and a browser that never reads
// holds one event at most (it is sent the newest page when it reads
// again) until its connection times out.
#include <microhttpd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/web/web_internal.h"
#include "kit/number.h"

enum {
  CONNECTIONS_MAX = WEB_CONNECTIONS_MAX,
  CONNECTION_TIMEOUT_S = 60,
  CONNECTION_MEMORY = 32 * 1024,  // a request's headers must fit: a larger one gets 431
  EVENT_BLOCK = 16 * 1024,
  // A connection that has not shown the token: its whole request (headers
  // and all) within this, however slowly its bytes come, and no more of
  // them at once than this, the oldest let go first. The rest of the
  // connections are kept for the sysop's.
  STRANGER_MS = 10000,
  STRANGERS_MAX = 128,
};

static MHD_Daemon *daemonHandle;
static WebHttpSettings http;
static char cookieName[32];

// Every connection from its accept: whether a request on it has carried
// the token yet.
struct Conn {
  MHD_Connection *conn;
  int fd;
  long long acceptedAt;
  bool sysop;
  bool cut;  // shut down; libmicrohttpd closes it on its next look
};
static std::vector<Conn *> conns;

// One request while it is answered; a page request may wait here (its
// connection suspended) for the node's first page or a fresh node list.
struct Request {
  MHD_Connection *conn;
  bool waiting;    // suspended until woken or its deadline
  bool forList;
  int number;      // the node waited for
  long long since, deadline;
  WebPage *page;   // held while the request waits for it
  bool setCookie;  // the token came in the query: the answer sets the cookie
};

// One live view: the events of a node's page or of the node list.
struct View {
  MHD_Connection *conn;
  unsigned id;     // told to the page; names it when it takes the keyboard
  int fd;          // its connection, watched for the browser going
  bool gone;       // the browser closed it
  int number;      // 0: the node list
  WebPage *page;
  std::string out;
  size_t outSent;
  unsigned seqSent;
  std::string keysSent;
  bool endSent, finished;
  unsigned infoSent;
  std::string listSent;
  long long keepaliveAt;
  bool suspended;
};

static std::vector<Request *> waiting;
static std::vector<View *> views;

// --- answers ---------------------------------------------------------------------

static Conn *conn_of(MHD_Connection *conn) {
  const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Conn *>(info->socket_context) : nullptr;
}

// Shut down, not closed: the descriptor stays libmicrohttpd's until it
// sees the end and closes the connection itself.
static void conn_cut(Conn &c) {
  if (c.cut) return;
  c.cut = true;
  shutdown(c.fd, SHUT_RDWR);
}

static void conn_notify(void *, MHD_Connection *conn, void **context,
                        MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    size_t strangers = 0;
    Conn *oldest = nullptr;
    for (Conn *c : conns)
      if (!c->sysop && !c->cut) {
        strangers++;
        if (oldest == nullptr || c->acceptedAt < oldest->acceptedAt) oldest = c;
      }
    if (strangers >= STRANGERS_MAX && oldest) conn_cut(*oldest);
    const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
    Conn *c = new Conn{conn, info ? info->connect_fd : -1, kit_now_ms(), false, false};
    conns.push_back(c);
    *context = c;
    return;
  }
  Conn *c = static_cast<Conn *>(*context);
  for (size_t i = 0; i < conns.size(); i++)
    if (conns[i] == c) {
      conns[i] = conns.back();
      conns.pop_back();
      break;
    }
  delete c;
  *context = nullptr;
}

static void add_common_headers(MHD_Response *response, const Request *r) {
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; style-src 'self'; "
                          "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                          "form-action 'none'; frame-ancestors 'none'");
  if (r && r->setCookie) {
    char cookie[200];
    snprintf(cookie, sizeof cookie, "%s=%s; Path=/; HttpOnly; SameSite=Strict", cookieName,
             web_auth_token());
    MHD_add_response_header(response, "Set-Cookie", cookie);
  }
}

static MHD_Result answer(MHD_Connection *conn, unsigned status, const char *type,
                         const std::string &body, const Request *r) {
  MHD_Response *response = MHD_create_response_from_buffer(body.size(), (void *)body.data(),
                                                           MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", type);
  add_common_headers(response, r);
  // A connection that has not shown the token is not kept for another request.
  Conn *c = conn_of(conn);
  if (c == nullptr || !c->sysop) MHD_add_response_header(response, "Connection", "close");
  MHD_Result result = MHD_queue_response(conn, status, response);
  MHD_destroy_response(response);
  return result;
}

static MHD_Result answer_text(MHD_Connection *conn, unsigned status, const std::string &text,
                              const Request *r = nullptr) {
  return answer(conn, status, "text/plain; charset=utf-8", text + "\n", r);
}

// --- who asks ------------------------------------------------------------------------

// The Host must name this server as the browser reached it: its own
// address or localhost, with the port. A name that another site made
// point here (DNS rebinding) is not one of them.
static bool host_is_ours(MHD_Connection *conn) {
  if (http.unixSocket) return true;
  const char *host = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "Host");
  if (host == nullptr) return false;
  const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  char address[INET6_ADDRSTRLEN + 2] = "";
  if (info && getsockname(info->connect_fd, reinterpret_cast<sockaddr *>(&local), &length) == 0) {
    char text[INET6_ADDRSTRLEN] = "";
    if (local.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&local)->sin_addr, text, sizeof text);
      snprintf(address, sizeof address, "%s", text);
    } else if (local.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&local)->sin6_addr, text, sizeof text);
      snprintf(address, sizeof address, "[%s]", text);
    }
  }
  for (const char *name : {"localhost", (const char *)address}) {
    if (name[0] == 0) continue;
    char withPort[INET6_ADDRSTRLEN + 16];
    snprintf(withPort, sizeof withPort, "%s:%d", name, http.port);
    if (strcmp(host, withPort) == 0) return true;
    if (http.port == 80 && strcmp(host, name) == 0) return true;
  }
  return false;
}

static bool authorised(MHD_Connection *conn, Request &r) {
  const char *query = MHD_lookup_connection_value(conn, MHD_GET_ARGUMENT_KIND, "token");
  if (query && web_auth_token_is(query)) {
    r.setCookie = true;
    return true;
  }
  const char *cookie = MHD_lookup_connection_value(conn, MHD_COOKIE_KIND, cookieName);
  if (cookie && web_auth_token_is(cookie)) return true;
  const char *header = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "Authorization");
  return header && strncmp(header, "Bearer ", 7) == 0 && web_auth_token_is(header + 7);
}

// A key may come only from a page of this server: the browser names the
// page's origin on every POST, and a page on another site cannot name ours.
static bool origin_is_ours(MHD_Connection *conn) {
  const char *origin = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "Origin");
  const char *host = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "Host");
  if (origin == nullptr || host == nullptr) return false;
  return strncmp(origin, "http://", 7) == 0 && strcmp(origin + 7, host) == 0;
}

// --- the paths ------------------------------------------------------------------------

// "/node/N" and what follows it; 0 when the path is not a node's.
static int node_path(const char *url, const char **rest) {
  if (strncmp(url, "/node/", 6) != 0) return 0;
  const char *p = url + 6;
  if (*p < '1' || *p > '9') return 0;  // no leading zero: one path a node
  int64_t number = 0;
  const char *end = kit_number(p, false, false, 1, 65535, &number);
  if (end == nullptr) return 0;
  *rest = end;
  return int(number);
}

static void suspend(Request &r, bool forList, int number, int waitMs) {
  r.waiting = true;
  r.forList = forList;
  r.number = number;
  r.deadline = kit_now_ms() + waitMs;
  MHD_suspend_connection(r.conn);
  waiting.push_back(&r);
}

static void resume(Request &r) {
  for (size_t i = 0; i < waiting.size(); i++)
    if (waiting[i] == &r) {
      waiting[i] = waiting.back();
      waiting.pop_back();
      break;
    }
  r.waiting = false;
  MHD_resume_connection(r.conn);
}

static MHD_Result list_page(Request &r) {
  if (r.since == 0) {
    r.since = kit_now_ms();
    web_nodes_refresh();
  }
  if (!web_nodes_fresh_since(r.since) && kit_now_ms() < r.since + WEB_ANSWER_MS + 200) {
    suspend(r, true, 0, WEB_ANSWER_MS + 200);
    return MHD_YES;
  }
  return answer(r.conn, 200, "text/html; charset=utf-8", web_page_list(web_nodes_json()), &r);
}

static MHD_Result node_page(Request &r, int number) {
  if (r.page == nullptr) {
    WebNode *node = web_nodes_find(number);
    char text[80];
    if (node == nullptr) {
      snprintf(text, sizeof text, "Node %d is not running.", number);
      return answer_text(r.conn, 404, text, &r);
    }
    r.page = web_watch_open(node, http.keys);
    if (r.page == nullptr) {
      snprintf(text, sizeof text, "Node %d does not answer on its socket.", number);
      return answer_text(r.conn, 502, text, &r);
    }
    web_watch_hold(r.page);
  }
  if (!r.page->havePage && !r.page->ended && (!r.deadline || kit_now_ms() < r.deadline)) {
    suspend(r, false, number, WEB_FIRST_PAGE_MS + 500);
    return MHD_YES;
  }
  if (!r.page->havePage) {
    char text[80];
    snprintf(text, sizeof text, "Node %d sent no screen; its call may have ended.", number);
    return answer_text(r.conn, 502, text, &r);
  }
  // The call as the page starts with it: the watch's own node line, else
  // the list's.
  const WebNode *node = web_nodes_find(number);
  const char *info = r.page->infoSeq ? r.page->info : node && node->answered ? node->line : "";
  return answer(r.conn, 200, "text/html; charset=utf-8",
                web_page_node(number, web_watch_frame(r.page), http.keys,
                              info[0] ? web_node_info_json(info) : ""),
                &r);
}

// "/recordings", "/recordings/NAME" (the player) and
// "/recordings/NAME/frames" (what it plays).
static MHD_Result recordings_page(Request &r, const char *rest) {
  if (*rest == 0)
    return answer(r.conn, 200, "text/html; charset=utf-8",
                  web_page_recordings(web_recordings_json(), web_recordings_on()), &r);
  if (*rest != '/') return answer_text(r.conn, 404, "No such page.", &r);
  std::string name = rest + 1;
  bool frames = false;
  if (name.size() > 7 && name.compare(name.size() - 7, 7, "/frames") == 0) {
    name.resize(name.size() - 7);
    frames = true;
  }
  if (!web_recordings_name_ok(name.c_str(), nullptr))
    return answer_text(r.conn, 404, "No such recording.", &r);
  if (!frames) return answer(r.conn, 200, "text/html; charset=utf-8", web_page_play(name), &r);
  std::string json;
  if (!web_recordings_play_json(name.c_str(), json))
    return answer_text(r.conn, 404, "No such recording, or not one that can be read.", &r);
  return answer(r.conn, 200, "application/json", json, &r);
}

// --- live views -------------------------------------------------------------------------

static void view_event(View &v, const char *event, const std::string &data) {
  v.out += "event: ";
  v.out += event;
  v.out += "\ndata: ";
  v.out += data;
  v.out += "\n\n";
}

// What the view has not been sent yet, newest only.
static void view_fill(View &v) {
  long long now = kit_now_ms();
  if (v.number == 0) {
    std::string list = web_nodes_json();
    if (list != v.listSent) {
      view_event(v, "nodes", list);
      v.listSent = list;
    }
  } else {
    WebPage &page = *v.page;
    if (page.havePage && page.seq != v.seqSent) {
      view_event(v, "page", web_watch_frame(&page));
      v.seqSent = page.seq;
    }
    if (page.infoSeq != v.infoSent) {
      view_event(v, "info", web_node_info_json(page.info));
      v.infoSent = page.infoSeq;
    }
    if (page.keys) {
      // Who has the keyboard, as this view should say it: "free" (a click
      // takes it), "asking" (this view clicked; the door has not said),
      // "you" (this view drives), "page" (another view of this server
      // holds it), "sysop" (another sysop's --attach has it).
      const char *keys = "free";
      if (page.holder == v.id) keys = !page.keyAnswered ? "asking" : page.driving ? "you" : "sysop";
      else if (page.holder) keys = page.keyAnswered && !page.driving ? "sysop" : "page";
      if (v.keysSent != keys) {
        view_event(v, "keys", keys);
        v.keysSent = keys;
      }
    }
    if (page.ended && !v.endSent) {
      char text[80];
      snprintf(text, sizeof text, "The call on node %d has ended.", v.number);
      view_event(v, "end", text);
      v.endSent = true;
      v.finished = true;
    }
  }
  if (v.out.empty() && now >= v.keepaliveAt) v.out = ":\n\n";
  if (!v.out.empty()) v.keepaliveAt = now + WEB_KEEPALIVE_MS;
}

static ssize_t view_read(void *cls, uint64_t, char *buf, size_t max) {
  View &v = *static_cast<View *>(cls);
  if (v.outSent == v.out.size()) {
    v.out.clear();
    v.outSent = 0;
    if (v.finished) return MHD_CONTENT_READER_END_OF_STREAM;
    view_fill(v);
  }
  if (v.out.empty()) {
    v.suspended = true;
    MHD_suspend_connection(v.conn);
    return 0;
  }
  size_t n = v.out.size() - v.outSent;
  if (n > max) n = max;
  memcpy(buf, v.out.data() + v.outSent, n);
  v.outSent += n;
  return ssize_t(n);
}

static void view_free(void *cls) {
  View *v = static_cast<View *>(cls);
  for (size_t i = 0; i < views.size(); i++)
    if (views[i] == v) {
      views[i] = views.back();
      views.pop_back();
      break;
    }
  if (v->page) {
    if (v->page->holder == v->id) web_watch_let_go(v->page);
    web_watch_release(v->page);
  }
  delete v;
}

static MHD_Result start_view(Request &r, int number) {
  WebPage *page = nullptr;
  if (number) {
    WebNode *node = web_nodes_find(number);
    page = node ? web_watch_open(node, http.keys) : nullptr;
    if (page == nullptr) {
      char text[80];
      snprintf(text, sizeof text, "Node %d is not running.", number);
      return answer_text(r.conn, 404, text, &r);
    }
    web_watch_hold(page);
  } else {
    web_nodes_refresh();
  }
  static unsigned lastId;
  View *v = new View{};
  v->conn = r.conn;
  v->id = ++lastId ? lastId : ++lastId;
  const MHD_ConnectionInfo *info = MHD_get_connection_info(r.conn, MHD_CONNECTION_INFO_CONNECTION_FD);
  v->fd = info ? info->connect_fd : -1;
  v->number = number;
  v->page = page;
  v->out = "retry: 2000\n\n";
  if (page) view_event(*v, "view", std::to_string(v->id));
  v->keepaliveAt = kit_now_ms() + WEB_KEEPALIVE_MS;
  views.push_back(v);
  MHD_Response *response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, EVENT_BLOCK, view_read, v, view_free);
  if (response == nullptr) {
    view_free(v);
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", "text/event-stream; charset=utf-8");
  add_common_headers(response, &r);
  MHD_Result result = MHD_queue_response(r.conn, 200, response);
  MHD_destroy_response(response);
  return result;
}

static void wake_view(View &v) {
  if (!v.suspended) return;
  v.suspended = false;
  MHD_resume_connection(v.conn);
}

void web_http_wake_node(int number) {
  for (View *v : views)
    if (v->number == number) wake_view(*v);
  for (size_t i = waiting.size(); i-- > 0;)
    if (!waiting[i]->forList && waiting[i]->number == number) resume(*waiting[i]);
}

void web_http_wake_list() {
  for (View *v : views)
    if (v->number == 0) wake_view(*v);
  for (size_t i = waiting.size(); i-- > 0;)
    if (waiting[i]->forList) resume(*waiting[i]);
}

bool web_http_someone_looks() {
  for (View *v : views)
    if (v->number == 0) return true;
  for (Request *r : waiting)
    if (r->forList) return true;
  return false;
}

// --- keys -----------------------------------------------------------------------------------

// A number argument of the request, 0 when absent or not one within max.
static unsigned number_argument(MHD_Connection *conn, const char *name, unsigned max) {
  const char *given = MHD_lookup_connection_value(conn, MHD_GET_ARGUMENT_KIND, name);
  int64_t value = 0;
  return given && kit_digits(given, 0, max, &value) ? unsigned(value) : 0;
}

static View *node_view(int number, unsigned id) {
  for (View *v : views)
    if (v->number == number && v->page && v->id == id && !v->gone) return v;
  return nullptr;
}

// A key, or with take the click that takes the keyboard, from view=ID of
// the node's live views.
static MHD_Result take_key(Request &r, int number, bool take) {
  if (!http.keys)
    return answer_text(r.conn, 403, "Keys are off: this server was started without --web-keys.", &r);
  if (!origin_is_ours(r.conn))
    return answer_text(r.conn, 403, "A key is taken only from this server's own page.", &r);
  int key = int(number_argument(r.conn, "k", ATTACH_KEY_MAX));
  if (!take && key < 1) return answer_text(r.conn, 400, "No such key.", &r);
  WebPage *page = nullptr;
  for (View *v : views)
    if (v->number == number && v->page) page = v->page;
  if (page == nullptr) return answer_text(r.conn, 409, "Open the node's page first.", &r);
  if (page->ended) return answer_text(r.conn, 409, "The call has ended.", &r);
  View *view = node_view(number, number_argument(r.conn, "view", ~0u));
  if (view == nullptr)
    return answer_text(r.conn, 409, "No such view of the node: reload its page.", &r);
  if (take) {
    if (!web_watch_take(page, view->id))
      return answer_text(r.conn, 503, "The node does not answer on its socket.", &r);
    return answer(r.conn, 204, "text/plain", "", &r);
  }
  if (page->holder != view->id)
    return answer_text(r.conn, 409, "Click the node's screen first: a click takes the keyboard.", &r);
  if (!page->driving)
    return answer_text(r.conn, 409, "Another sysop has the node's keyboard.", &r);
  if (!web_watch_key(page, key)) return answer_text(r.conn, 503, "The node is busy.", &r);
  return answer(r.conn, 204, "text/plain", "", &r);
}

// --- the handler -------------------------------------------------------------------------------

static MHD_Result handle(void *, MHD_Connection *conn, const char *url, const char *method,
                         const char *, const char *, size_t *uploadSize, void **state) {
  if (*state == nullptr) {
    Request *r = new Request{};
    r->conn = conn;
    *state = r;
  }
  Request &r = *static_cast<Request *>(*state);
  bool post = strcmp(method, "POST") == 0;
  bool get = strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0;
  if (!host_is_ours(conn))
    return answer_text(conn, 403, "This server answers only to its own address or localhost.");
  bool sysop = authorised(conn, r);
  if (Conn *c = conn_of(conn); c && sysop) c->sysop = true;
  if (!get && !post) return answer_text(conn, 405, "Not a method this server takes.");
  if (get && strcmp(url, "/web.js") == 0)
    return answer(conn, 200, "text/javascript; charset=utf-8", web_page_script(), nullptr);
  if (get && strcmp(url, "/web.css") == 0)
    return answer(conn, 200, "text/css; charset=utf-8", web_page_style(), nullptr);
  if (!sysop)
    return answer_text(conn, 401,
                       "This server wants the token it printed at start: open the URL it "
                       "printed, or send Authorization: Bearer TOKEN.");
  *uploadSize = 0;  // a body is never read
  const char *rest = "";
  int number = node_path(url, &rest);
  if (get && strcmp(url, "/") == 0) return list_page(r);
  if (get && strncmp(url, "/recordings", 11) == 0) return recordings_page(r, url + 11);
  if (get && strcmp(url, "/events") == 0) return start_view(r, 0);
  if (number && get && *rest == 0) return node_page(r, number);
  if (number && get && strcmp(rest, "/events") == 0) return start_view(r, number);
  if (number && post && strcmp(rest, "/key") == 0) return take_key(r, number, false);
  if (number && post && strcmp(rest, "/take") == 0) return take_key(r, number, true);
  if (post) return answer_text(conn, 405, "Not a method this path takes.", &r);
  return answer_text(conn, 404, "No such page.", &r);
}

static void request_done(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
  Request *r = static_cast<Request *>(*state);
  if (r == nullptr) return;
  if (r->waiting)
    for (size_t i = 0; i < waiting.size(); i++)
      if (waiting[i] == r) {
        waiting[i] = waiting.back();
        waiting.pop_back();
        break;
      }
  if (r->page) web_watch_release(r->page);
  delete r;
  *state = nullptr;
}

bool web_http_start(int listenFd, const WebHttpSettings &settings, char *reason, size_t size) {
  http = settings;
  snprintf(cookieName, sizeof cookieName, "pellora-web-%d", settings.port);
  daemonHandle = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, handle, nullptr,
      MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_CONNECTION_LIMIT, unsigned(CONNECTIONS_MAX),
      MHD_OPTION_CONNECTION_TIMEOUT, unsigned(CONNECTION_TIMEOUT_S),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(CONNECTION_MEMORY),
      MHD_OPTION_NOTIFY_COMPLETED, request_done, nullptr,
      MHD_OPTION_NOTIFY_CONNECTION, conn_notify, nullptr, MHD_OPTION_END);
  if (daemonHandle == nullptr) {
    snprintf(reason, size, "the HTTP server did not start");
    return false;
  }
  return true;
}

// A live view's browser has gone.
static void view_went(int fd, short, void *) {
  for (View *v : views)
    if (v->fd == fd && v->number && !v->gone) {
      v->gone = true;
      v->finished = true;
      if (v->page && v->page->holder == v->id) web_watch_let_go(v->page);
      wake_view(*v);
      break;
    }
}

void web_http_wait_on(Loop &loop) {
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemonHandle, MHD_DAEMON_INFO_EPOLL_FD);
  if (info == nullptr) return;
  loop_file_once(loop, info->epoll_fd, POLLIN, nullptr, nullptr);  // MHD_run after every wait
  // A node's live view waits suspended, where libmicrohttpd does not look:
  // its browser's going is seen here, so a keyboard it holds is let go at
  // once and not at the next keep-alive.
  for (View *v : views)
    if (v->number && v->fd >= 0 && !v->gone) loop_file_once(loop, v->fd, POLLRDHUP, view_went, nullptr);
}

void web_http_run() { MHD_run(daemonHandle); }

int web_http_timeout() {
  long long now = kit_now_ms();
  long long soonest = -1;
  MHD_UNSIGNED_LONG_LONG mhd = 0;
  if (MHD_get_timeout(daemonHandle, &mhd) == MHD_YES) soonest = (long long)mhd;
  auto consider = [&](long long at) {
    long long left = at > now ? at - now : 0;
    if (soonest < 0 || left < soonest) soonest = left;
  };
  for (const Request *r : waiting) consider(r->deadline);
  for (const Conn *c : conns)
    if (!c->sysop && !c->cut) consider(c->acceptedAt + STRANGER_MS);
  for (const View *v : views)
    if (v->suspended) consider(v->keepaliveAt);
  return int(soonest);
}

void web_http_tick() {
  long long now = kit_now_ms();
  for (Conn *c : conns)
    if (!c->sysop && now >= c->acceptedAt + STRANGER_MS) conn_cut(*c);
  for (size_t i = waiting.size(); i-- > 0;)
    if (now >= waiting[i]->deadline) resume(*waiting[i]);
  for (View *v : views)
    if (v->suspended && now >= v->keepaliveAt) wake_view(*v);
}

void web_http_stop() {
  if (daemonHandle == nullptr) return;
  // The server may not stop with a connection suspended: every view and
  // waiting request is let go first.
  for (View *v : views) {
    v->finished = true;
    wake_view(*v);
  }
  while (!waiting.empty()) resume(*waiting.back());
  MHD_run(daemonHandle);
  if (daemonHandle) MHD_stop_daemon(daemonHandle);
  daemonHandle = nullptr;
}
