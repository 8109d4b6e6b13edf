// `pellora --web` through the real binary: headless doors with callers on
// loopback lines publish their screens, the web server reads them, and a
// headless Chromium (and plain HTTP where a browser adds nothing) looks at
// what it serves: the node list, a node's screen row by row against the
// door's own page, the token, the Host, escaping, keys and bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "session_files.h"
#include "kit/posix/clock.h"
#include "kit/posix/write_ignored.h"

extern const uint16_t cp437Unicode[256];

namespace {

const std::string PROMPT = "Enter Selection - [ B Q ]?";
const int F10 = 0x100 | 68;
const std::string MARKUP_NAME = "<script>alert(1)</script>";

Fixture board(const std::string &caller) {
  std::string text;
  for (int i = 1; i <= 60; i++) text += "Text line " + std::to_string(i) + "\r\n";
  return Fixture{{"PELLORA.CFG", config_for("DOOR.SYS")},
                    {"DOOR.SYS", door_sys("COM1:", 30, false, caller)},
                    {"MAIN.MNU", "B,MORE,TEXT.TXT\r\nQ,QUIT\r\n"},
                    {"TEXT.TXT", text}};
}

// A runtime directory of the test's own: the doors publish there, the
// server reads there and puts its token there.
struct RuntimeDir {
  e2e::Launch door(int node) const {
    e2e::Launch how;
    how.env.erase("PELLORA_SCREEN");  // headless: stdout is no terminal
    how.env["XDG_RUNTIME_DIR"] = path;
    how.env["SBBSNNUM"] = std::to_string(node);
    return how;
  }
  TempDir dir{"web"};  // 0700, as a runtime directory must be
  std::string path = dir.path();
};

using e2e::wait_for_file;

// `pellora --web` started as a sysop would; the URL it printed.
class WebServer {
 public:
  WebServer(const RuntimeDir &runtime, std::vector<std::string> args,
            std::map<std::string, std::string> env = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    e2e::Launch how;
    how.args = {"--web"};
    how.args.insert(how.args.end(), args.begin(), args.end());
    how.env.erase("PELLORA_SCREEN");
    how.env["XDG_RUNTIME_DIR"] = runtime.path;
    for (auto &[name, value] : env) how.env[name] = value;
    how.out = out[1];
    how.err = err[1];
    how.alarmSeconds = 120;
    pid_ = e2e::start_door(how);
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    e2e::read_fd_until(outFd_, out_, 0, "\n", 10000);
    std::smatch m;
    if (std::regex_search(out_, m, std::regex("^http://([^/]+):([0-9]+)/\\?token=([0-9a-f]+)\n"))) {
      url = m[0].str().substr(0, m[0].length() - 1);
      port = std::stoi(m[2].str());
      token = m[3].str();
    }
  }
  ~WebServer() {
    stop();
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
  }
  int stop() {
    if (pid_ <= 0) return code_;
    kill(pid_, SIGTERM);
    code_ = e2e::wait_exit(pid_, 10000);
    if (code_ == -2) {
      kill(pid_, SIGKILL);
      e2e::wait_exit(pid_, 5000);
    }
    pid_ = -1;
    return code_;
  }
  // Everything the server said on standard error, waiting for the text.
  const std::string &errors(const std::string &text = "\x01", int timeoutMs = 200) {
    e2e::read_fd_until(errFd_, err_, 0, text, timeoutMs);
    return err_;
  }
  const std::string &printed() const { return out_; }
  pid_t pid() const { return pid_; }
  std::string url;
  std::string token;
  int port = 0;

 private:
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  int code_ = -1;
  std::string out_, err_;
};

// --- plain HTTP --------------------------------------------------------------------

struct Reply {
  int status = 0;  // 0: the server closed without an answer
  std::string head, body;
};

Reply parse_reply(const std::string &raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  r.head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  return r;
}

// Sends the request as written (nothing is added) and reads to the close.
Reply raw_request(int port, const std::string &request, int timeoutMs = 10000) {
  int fd = e2e::connect_loopback(port, 50);
  if (fd < 0) return {};
  size_t at = 0;
  while (at < request.size()) {
    ssize_t n = send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += size_t(n);
  }
  std::string raw;
  e2e::read_fd_until(fd, raw, 0, "\x01never", timeoutMs);
  close(fd);
  return parse_reply(raw);
}

Reply get(const WebServer &web, const std::string &path, const std::string &headers = "",
          const std::string &method = "GET") {
  return raw_request(web.port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(web.port) + "\r\n" + headers +
                                   "Connection: close\r\n\r\n");
}

std::string bearer(const WebServer &web) { return "Authorization: Bearer " + web.token + "\r\n"; }

// A live view read as the browser's EventSource reads it.
class Events {
 public:
  Events(const WebServer &web, const std::string &path) {
    fd_ = e2e::connect_loopback(web.port, 50);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(web.port) + "\r\n" + bearer(web) +
                          "Accept: text/event-stream\r\n\r\n";
    kit_send_ignored(fd_, request.data(), request.size(), 0);
  }
  ~Events() {
    if (fd_ >= 0) close(fd_);
  }
  bool shows(const std::string &text, size_t from = 0, int timeoutMs = 10000) {
    return e2e::read_fd_until(fd_, seen_, from, text, timeoutMs);
  }
  const std::string &seen() const { return seen_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string seen_;
};

// --- the door's own page, as its socket gives it ---------------------------------------

// One try: the door's socket is there already when these are called.
int connect_unix(const std::string &path) { return e2e::connect_unix(path, 1); }

std::string utf8(unsigned code) {
  std::string out;
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | (code >> 6 & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
  return out;
}

// The node's 25 rows as the sysop's terminal shows them (code page 437).
std::vector<std::string> door_rows(const std::string &socketPath) {
  int fd = connect_unix(socketPath);
  if (fd < 0) return {};
  kit_send_ignored(fd, "watch\n", 6, 0);
  std::string held;
  std::vector<std::string> rows;
  long long end = kit_now_ms() + 5000;
  while (rows.empty() && kit_now_ms() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    held.append(buf, size_t(n));
    while (!held.empty() && (held[0] == 'M' || held[0] == 'I')) {
      size_t nl = held.find('\n');
      if (nl == std::string::npos) break;
      held.erase(0, nl + 1);
    }
    if (held.size() >= 4003 && held[0] == 'P') {
      for (int y = 0; y < 25; y++) {
        std::string row;
        for (int x = 0; x < 80; x++) row += utf8(cp437Unicode[(unsigned char)held[3 + 2 * (y * 80 + x)]]);
        rows.push_back(row);
      }
    }
  }
  close(fd);
  return rows;
}

// --- the browser --------------------------------------------------------------------------

std::string html_text(std::string text) {
  text = std::regex_replace(text, std::regex("<[^>]*>"), "");
  const std::pair<const char *, const char *> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"},
      {"&amp;", "&"}};
  for (auto &[from, to] : entities) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += strlen(to))
      text.replace(at, strlen(from), to);
  }
  return text;
}

struct Browser {
  // Chromium run once over the URL with the extra argument (--dump-dom,
  // --screenshot=PATH); what it printed on standard output.
  std::string run(const std::string &what, const std::string &url) {
    std::string out = profile + "/out.txt";
    std::string command = "chromium --headless --no-sandbox --disable-gpu --disable-quic "
                          "--no-first-run --disable-background-networking "
                          "--disable-component-update --disable-sync --user-data-dir=" +
                          profile + "/profile " + what + " '" + url + "' >" + out +
                          " 2>/dev/null";
    status = system(command.c_str());
    return read_whole_file(out);
  }
  TempDir dir{"chromium"};
  std::string profile = dir.path();
  int status = -1;
};

bool have_chromium() { return system("command -v chromium >/dev/null 2>&1") == 0; }

// The rows of the screen in the DOM, as text.
std::vector<std::string> dom_rows(const std::string &dom) {
  std::vector<std::string> rows;
  std::regex row("<div class=\"row\">(.*?)</div>");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back(html_text((*it)[1].str()));
  return rows;
}

// Where the screen's cursor cell is (the span marked "cur"): row and
// column, -1 when there is none.
void dom_cursor(const std::string &dom, int *row, int *col) {
  *row = *col = -1;
  std::regex rowPattern("<div class=\"row\">(.*?)</div>");
  std::regex span("<span class=\"([^\"]*)\">(.*?)</span>");
  int y = 0;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), rowPattern);
       it != std::sregex_iterator(); ++it, ++y) {
    std::string cells = (*it)[1].str();
    int x = 0;
    for (auto s = std::sregex_iterator(cells.begin(), cells.end(), span);
         s != std::sregex_iterator(); ++s) {
      if ((" " + (*s)[1].str() + " ").find(" cur ") != std::string::npos) {
        *row = y;
        *col = x;
        return;
      }
      for (unsigned char c : html_text((*s)[2].str()))
        if ((c & 0xC0) != 0x80) x++;  // one character, however many bytes
    }
  }
}

std::vector<std::string> dom_table_rows(const std::string &dom) {
  std::vector<std::string> rows;
  size_t body = dom.find("<tbody>");
  std::regex row("<tr>(.*?)</tr>");
  std::string tail = body == std::string::npos ? "" : dom.substr(body);
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), row); it != std::sregex_iterator(); ++it) {
    std::string cells = std::regex_replace((*it)[1].str(), std::regex("</td><td>"), "|");
    rows.push_back(html_text(cells));
  }
  return rows;
}

struct TwoNodes {
  RuntimeDir runtime;
  e2e::Door ann{board("ANN CALLER"), ",raw", runtime.door(3)};
  e2e::Door markup{board(MARKUP_NAME), ",raw", runtime.door(5)};
  bool ready() {
    if (!ann.connected() || !markup.connected()) return false;
    ann.read_until(PROMPT);
    markup.read_until(PROMPT);
    return wait_for_file(socket(3)) && wait_for_file(socket(5));
  }
  std::string socket(int node) const {
    return runtime.path + "/pellora-node" + std::to_string(node) + ".sock";
  }
};

TEST(WebEndToEnd, ChromiumShowsEveryNodeAndANodesScreenAsTheDoorDoes) {
  ASSERT_TRUE(have_chromium()) << "chromium is missing: scripts/deps.sh tests installs it";
  TwoNodes nodes;
  ASSERT_TRUE(nodes.ready());
  WebServer web(nodes.runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  EXPECT_GE(web.token.size(), 32u) << "at least 128 bits";
  std::string tokenFile = nodes.runtime.path + "/pellora-web.token";
  struct stat st {};
  ASSERT_EQ(stat(tokenFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_whole_file(tokenFile), web.token + "\n");

  Browser browser;
  std::string list = browser.run("--dump-dom", web.url);
  std::vector<std::string> rows = dom_table_rows(list);
  ASSERT_EQ(rows.size(), 2u) << list;
  // The old columns, then what the caller is in, the minutes left, the
  // terminal and who types.
  const std::string spy = "\\|menu MAIN\\|(29|30)\\|80x25 cp437\\|caller";
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("3\\|ANN CALLER\\|MAIN\\|0\\|[0-9]+s\\|COM1:tcp-listen" + spy)))
      << rows[0];
  EXPECT_TRUE(std::regex_match(rows[1], std::regex("5\\|<script>alert\\(1\\)</script>\\|MAIN\\|0\\|[0-9]+s\\|COM1:tcp-listen" + spy)))
      << rows[1];
  // The name is text: the DOM holds it escaped, never as an element.
  EXPECT_EQ(list.find("<script>alert"), std::string::npos);
  EXPECT_NE(list.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);

  for (int node : {3, 5}) {
    std::string url = "http://127.0.0.1:" + std::to_string(web.port) + "/node/" +
                      std::to_string(node) + "?token=" + web.token;
    // The door's page and the browser's agree row by row (both read once
    // the door sits at its prompt, so nothing moves between them).
    std::vector<std::string> door = door_rows(nodes.socket(node));
    std::string dom = browser.run("--dump-dom", url);
    std::vector<std::string> shown = dom_rows(dom);
    ASSERT_EQ(door.size(), 25u);
    ASSERT_EQ(shown.size(), 25u) << dom;
    for (int y = 0; y < 25; y++) EXPECT_EQ(shown[y], door[y]) << "row " << y;
    EXPECT_NE(shown[0].find(node == 3 ? "ANN CALLER" : MARKUP_NAME), std::string::npos)
        << "the status row names the caller";
    EXPECT_EQ(dom.find("<script>alert"), std::string::npos);
    EXPECT_NE(dom.find("class=\"f"), std::string::npos) << "colours are classes of the cells";
    // The cursor is where the caller's is: after the prompt.
    int row = -1, col = -1, promptRow = -1, promptCol = -1;
    dom_cursor(dom, &row, &col);
    for (int y = 0; y < 25; y++)
      if (door[y].find("]?") != std::string::npos) {
        promptRow = y;
        promptCol = int(door[y].find("]?")) + 2;
      }
    EXPECT_EQ(row, promptRow);
    EXPECT_EQ(col, promptCol);
    // The call in words, and that the page only watches.
    std::smatch call;
    ASSERT_TRUE(std::regex_search(dom, call, std::regex("<p id=\"call\"[^>]*>([^<]*)</p>"))) << dom;
    EXPECT_TRUE(std::regex_match(call[1].str(),
                                 std::regex(".* is in menu MAIN; 0 minutes on, (29|30) left; idle "
                                            "[0-9]+s; on COM1:tcp-listen, a 80x25 cp437 terminal\\.")))
        << call[1];
    EXPECT_NE(dom.find("This page only watches: nobody but the caller holds the keyboard."),
              std::string::npos);
  }

  std::string shot = browser.profile + "/node3.png";
  browser.run("--window-size=1000,700 --screenshot=" + shot,
              "http://127.0.0.1:" + std::to_string(web.port) + "/node/3?token=" + web.token);
  std::string png = read_whole_file(shot);
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");

  EXPECT_EQ(web.stop(), 0);
  EXPECT_NE(stat(tokenFile.c_str(), &st), 0) << "the token goes with the server";
  EXPECT_TRUE(nodes.ann.alive() && nodes.markup.alive()) << "the doors never notice";
}

// Every request that is not the sysop's gets its refusal and no node data.
TEST(WebEndToEnd, TheTokenAndTheHostAreChecked) {
  TwoNodes nodes;
  ASSERT_TRUE(nodes.ready());
  WebServer web(nodes.runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  std::string upper = web.token;
  for (char &c : upper) c = char(toupper((unsigned char)c));
  std::string host = "Host: 127.0.0.1:" + std::to_string(web.port) + "\r\n";
  struct Case {
    const char *name;
    std::string path, headers;
    int status;
  } cases[] = {
      {"no token", "/", "", 401},
      {"no token, a node", "/node/3", "", 401},
      {"no token, live view", "/node/3/events", "", 401},
      {"wrong token", "/?token=" + std::string(64, '0'), "", 401},
      {"token in upper case", "/?token=" + upper, "", 401},
      {"token one short", "/?token=" + web.token.substr(1), "", 401},
      {"token one long", "/?token=" + web.token + "0", "", 401},
      {"bearer in upper case", "/", "Authorization: Bearer " + upper + "\r\n", 401},
      {"cookie one short", "/", "Cookie: pellora-web-" + std::to_string(web.port) + "=" +
                                   web.token.substr(1) + "\r\n", 401},
      {"token", "/?token=" + web.token, "", 200},
      {"bearer", "/", bearer(web), 200},
      {"cookie", "/node/3", "Cookie: pellora-web-" + std::to_string(web.port) + "=" + web.token +
                                "\r\n", 200},
  };
  for (const Case &c : cases) {
    Reply r = get(web, c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(r.body.find("ANN CALLER"), std::string::npos) << c.name;
      EXPECT_EQ(r.head.find("Set-Cookie"), std::string::npos) << c.name;
    }
  }
  // The query sets the cookie, HttpOnly and SameSite=Strict.
  Reply withQuery = get(web, "/?token=" + web.token);
  EXPECT_NE(withQuery.head.find("Set-Cookie: pellora-web-" + std::to_string(web.port) + "=" +
                                web.token + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << withQuery.head;

  // A Host that is not this server's address (a rebound name) is refused
  // even with the token; localhost is its own name.
  std::string port = std::to_string(web.port);
  struct HostCase {
    std::string host;
    int status;
  } hosts[] = {{"evil.example:" + port, 403}, {"127.0.0.1.evil.example:" + port, 403},
               {"127.0.0.1:1", 403},           {"127.0.0.2:" + port, 403},
               {"localhost:" + port, 200},     {"127.0.0.1:" + port, 200}};
  for (const HostCase &h : hosts) {
    Reply r = raw_request(web.port, "GET / HTTP/1.1\r\nHost: " + h.host + "\r\n" + bearer(web) +
                                        "Connection: close\r\n\r\n");
    EXPECT_EQ(r.status, h.status) << h.host;
    if (h.status != 200) {
      EXPECT_EQ(r.body.find("ANN CALLER"), std::string::npos);
    }
  }
  Reply noHost = raw_request(web.port, "GET / HTTP/1.0\r\n" + bearer(web) + "\r\n");
  EXPECT_NE(noHost.status, 200);
}

TEST(WebEndToEnd, BadPathsAndHugeHeadersGetAClearAnswerAndTheServerGoesOn) {
  TwoNodes nodes;
  ASSERT_TRUE(nodes.ready());
  WebServer web(nodes.runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  struct Case {
    std::string path;
    int status;
  } cases[] = {{"/node/../../x", 404}, {"/node/abc", 404},    {"/node/3x", 404},
               {"/node/0", 404},       {"/node/-3", 404},     {"/node/999999999999", 404},
               {"/node/4", 404},       {"/node/%2e%2e/x", 404}, {"/node/3/../../etc", 404},
               {"/nodes", 404},        {"/node/3", 200}};
  for (const Case &c : cases) {
    Reply r = get(web, c.path, bearer(web));
    EXPECT_EQ(r.status, c.status) << c.path;
  }
  Reply put = get(web, "/", bearer(web), "PUT");
  EXPECT_EQ(put.status, 405);

  // A megabyte of header: refused (or the connection closed), and the
  // next request is served as usual.
  std::string huge = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web.port) +
                     "\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  Reply big = raw_request(web.port, huge);
  EXPECT_TRUE(big.status == 0 || big.status == 431 || big.status == 413) << big.status;
  EXPECT_EQ(get(web, "/", bearer(web)).status, 200);
}

// The caller pages on; the view gets the new screen; the call ends and
// the view says so.
TEST(WebEndToEnd, ALiveViewFollowsTheNodeAndSaysWhenTheCallEnded) {
  RuntimeDir runtime;
  e2e::Door door(board("ANN CALLER"), ",raw", runtime.door(2));
  ASSERT_TRUE(door.connected());
  size_t at = door.read_until(PROMPT).size();
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node2.sock"));
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  Events view(web, "/node/2/events");
  Events list(web, "/events");
  ASSERT_TRUE(view.shows("event: page\n"));
  ASSERT_TRUE(list.shows("\"caller\":\"ANN CALLER\""));
  size_t seen = view.seen().size();
  door.send("b");
  door.read_until("Text line 20", at);
  ASSERT_TRUE(view.shows("event: page\n", seen));
  // The frame is the page's bytes: the text the caller sees is in it.
  auto decoded_has = [&](const std::string &text) {
    std::regex frame("event: page\ndata: -?[0-9]+ -?[0-9]+ ([A-Za-z0-9+/=]+)\n");
    std::string last;
    for (auto it = std::sregex_iterator(view.seen().begin(), view.seen().end(), frame);
         it != std::sregex_iterator(); ++it)
      last = (*it)[1].str();
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (char c : last) {
      const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char *p = strchr(alphabet, c);
      if (c == '=' || p == nullptr) break;
      value = value << 6 | unsigned(p - alphabet);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += char(value >> bits & 0xFF);
      }
    }
    std::string chars;
    for (size_t i = 0; i < bytes.size(); i += 2) chars += bytes[i];
    return chars.find(text) != std::string::npos;
  };
  for (int i = 0; i < 50 && !decoded_has("Text line 20"); i++) view.shows("\x01never", 0, 100);
  EXPECT_TRUE(decoded_has("Text line 20"));
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 0) << "a hang-up at the pager's prompt";
  EXPECT_TRUE(view.shows("event: end\ndata: The call on node 2 has ended.\n"));
  // The list drops the node once its socket is gone.
  EXPECT_TRUE(list.shows("data: []\n"));
  EXPECT_EQ(get(web, "/node/2", bearer(web)).status, 404);
}

// A call that ends while a program runs ends on the live view as one that
// ends at the menu does, on an 80x25 caller and on a larger one whose
// program the view is shown at its size; a program that ignores the
// hang-up holds neither the door nor the view.
TEST(WebEndToEnd, ACallThatEndsInAProgramEndsOnTheLiveView) {
  for (const char *line : {",raw", ",telnet"}) {
    SCOPED_TRACE(line);
    RuntimeDir runtime;
    Fixture files = board("ANN CALLER");
    files["MAIN.MNU"] = "D,RUN,./wait.sh\r\nQ,QUIT\r\n";
    files["wait.sh"] =
        "#!/bin/sh\ntrap '' HUP TERM\nprintf 'IN THE PROGRAM'\nwhile :; do sleep 1; done\n";
    e2e::Door door(files, line, runtime.door(3));
    ASSERT_TRUE(door.connected());
    bool larger = strcmp(line, ",telnet") == 0;
    if (larger) {
      const unsigned char naws[] = {255, 251, 31, 255, 250, 31, 0, 100, 0, 30, 255, 240};
      door.send(std::string(reinterpret_cast<const char *>(naws), sizeof naws));
    }
    size_t at = door.read_until("]?").size();
    ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node3.sock"));
    WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
    ASSERT_FALSE(web.token.empty()) << web.printed();
    Events view(web, "/node/3/events");
    ASSERT_TRUE(view.shows("event: page\n"));
    door.send("D");
    door.read_until("IN THE PROGRAM", at);
    ASSERT_TRUE(view.shows("\"doing\":\"program wait.sh\""));
    // A wide frame ends in its size: the view shows the program at 100x30.
    if (larger) {
      ASSERT_TRUE(view.shows(" 100 30\n"));
    }
    size_t seen = view.seen().size();
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 99) << "a lost carrier";
    EXPECT_TRUE(view.shows("event: end\ndata: The call on node 3 has ended.\n", seen));
  }
}

TEST(WebEndToEnd, WithoutWebKeysNoRequestReachesTheDoor) {
  RuntimeDir runtime;
  e2e::Door door(board("ANN CALLER"), ",raw", runtime.door(1));
  ASSERT_TRUE(door.connected());
  size_t at = door.read_until(PROMPT).size();
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node1.sock"));
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  Events view(web, "/node/1/events");
  ASSERT_TRUE(view.shows("event: page\n"));
  std::string origin = "Origin: http://127.0.0.1:" + std::to_string(web.port) + "\r\n";
  Reply r = get(web, "/node/1/key?k=" + std::to_string(F10), bearer(web) + origin, "POST");
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.body.find("--web-keys"), std::string::npos);
  EXPECT_EQ(door.read_until("Sysop", at, 1000).find("Sysop", at), std::string::npos);
  // Nor does the server take the keyboard from a sysop's `--attach`.
  EXPECT_EQ(view.seen().find("event: keys"), std::string::npos);
}

// The view's number, which the page names when it takes the keyboard.
std::string view_id(Events &view) {
  if (!view.shows("event: view\ndata: ")) return "";
  size_t at = view.seen().find("event: view\ndata: ") + 18;
  view.shows("\n", at);
  return view.seen().substr(at, view.seen().find('\n', at) - at);
}

// A sysop's `--attach` on the node's socket: what the door says of the
// keyboard ("driving" or "watching"), waited for until the deadline.
struct AttachSysop {
  explicit AttachSysop(const std::string &socketPath) : fd(connect_unix(socketPath)) {
    kit_send_ignored(fd, "attach\n", 7, 0);
  }
  ~AttachSysop() {
    if (fd >= 0) close(fd);
  }
  bool says(const std::string &word, int timeoutMs = 3000) {
    return e2e::read_fd_until(fd, seen, 0, "M" + word + "\n", timeoutMs);
  }
  int fd;
  std::string seen;
};

TEST(WebEndToEnd, WithWebKeysF10OpensTheChatOnTheCallersSide) {
  RuntimeDir runtime;
  e2e::Door door(board("ANN CALLER"), ",raw", runtime.door(1));
  ASSERT_TRUE(door.connected());
  size_t at = door.read_until(PROMPT).size();
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node1.sock"));
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port()), "--web-keys"});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  Events view(web, "/node/1/events");
  std::string id = view_id(view);
  ASSERT_FALSE(id.empty()) << view.seen();
  ASSERT_TRUE(view.shows("event: keys\ndata: free\n"));
  std::string ours = "Origin: http://127.0.0.1:" + std::to_string(web.port) + "\r\n";
  std::string take = "/node/1/take?view=" + id;
  struct Refused {
    const char *name;
    std::string headers, path;
    int status;
  } refused[] = {
      {"another site's page", bearer(web) + "Origin: http://evil.example\r\n", take, 403},
      {"no Origin", bearer(web), take, 403},
      {"no token", ours, take, 401},
      {"not a key", bearer(web) + ours, "/node/1/key?k=abc&view=" + id, 400},
      {"a key out of range", bearer(web) + ours, "/node/1/key?k=99999&view=" + id, 400},
      {"a node nobody watches", bearer(web) + ours, "/node/7/take?view=" + id, 409},
      {"no such view", bearer(web) + ours, "/node/1/take?view=999999", 409},
      {"a key before the click", bearer(web) + ours, "/node/1/key?k=324&view=" + id, 409},
      {"GET", bearer(web) + ours, take, 404},
  };
  for (const Refused &c : refused) {
    Reply r = get(web, c.path, c.headers, strcmp(c.name, "GET") == 0 ? "GET" : "POST");
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  EXPECT_EQ(door.read_until("Sysop", at, 500).find("Sysop", at), std::string::npos);

  EXPECT_EQ(get(web, take, bearer(web) + ours, "POST").status, 204);
  ASSERT_TRUE(view.shows("event: keys\ndata: you\n"));
  std::string key = "/node/1/key?view=" + id + "&k=";
  Reply r = get(web, key + std::to_string(F10), bearer(web) + ours, "POST");
  EXPECT_EQ(r.status, 204) << r.body;
  std::string seen = door.read_until("Sysop is now online", at);
  EXPECT_NE(seen.find("Sysop is now online", at), std::string::npos);
  for (char c : std::string("Hi Ann\r"))
    EXPECT_EQ(get(web, key + std::to_string(int(c)), bearer(web) + ours, "POST").status, 204);
  EXPECT_NE(door.read_until("Hi Ann", at).find("Hi Ann", at), std::string::npos);
  EXPECT_EQ(get(web, key + "27", bearer(web) + ours, "POST").status, 204);
  EXPECT_NE(door.read_until("Sysop is now offline", at).find("Sysop is now offline", at),
            std::string::npos);
}

// An open page takes nothing; a click takes the keyboard, every page says
// who has it, and the page's going lets it go at once.
TEST(WebEndToEnd, WebKeysTakeTheKeyboardOnlyOnAClickAndLetGoWhenThePageGoes) {
  RuntimeDir runtime;
  e2e::Door door(board("ANN CALLER"), ",raw", runtime.door(1));
  ASSERT_TRUE(door.connected());
  door.read_until(PROMPT);
  std::string socketPath = runtime.path + "/pellora-node1.sock";
  ASSERT_TRUE(wait_for_file(socketPath));
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port()), "--web-keys"});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  std::string ours = "Origin: http://127.0.0.1:" + std::to_string(web.port) + "\r\n";
  auto events = std::make_unique<Events>(web, "/node/1/events");
  Events other(web, "/node/1/events");
  std::string id = view_id(*events), otherId = view_id(other);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(events->shows("event: page\n"));
  ASSERT_TRUE(other.shows("event: keys\ndata: free\n"));
  {
    // Two pages open and nobody clicked: an --attach sysop gets the keyboard.
    AttachSysop sysop(socketPath);
    EXPECT_TRUE(sysop.says("driving")) << sysop.seen;
  }
  ASSERT_EQ(get(web, "/node/1/take?view=" + id, bearer(web) + ours, "POST").status, 204);
  ASSERT_TRUE(events->shows("event: keys\ndata: you\n"));
  EXPECT_TRUE(other.shows("event: keys\ndata: page\n"));
  EXPECT_EQ(get(web, "/node/1/key?k=65&view=" + otherId, bearer(web) + ours, "POST").status, 409)
      << "only the page that clicked types";
  AttachSysop sysop(socketPath);
  ASSERT_TRUE(sysop.says("watching")) << sysop.seen;
  // The page goes (its browser closes the connection): the keyboard goes
  // to the waiting sysop within a second, not at the next keep-alive.
  long long closedAt = kit_now_ms();
  events.reset();
  EXPECT_TRUE(sysop.says("driving", 1000)) << sysop.seen;
  EXPECT_LT(kit_now_ms() - closedAt, 1000);
  EXPECT_TRUE(other.shows("event: keys\ndata: free\n"));
  // A click while that sysop drives: the page says so.
  ASSERT_EQ(get(web, "/node/1/take?view=" + otherId, bearer(web) + ours, "POST").status, 204);
  EXPECT_TRUE(other.shows("event: keys\ndata: sysop\n"));
  EXPECT_EQ(get(web, "/node/1/key?k=65&view=" + otherId, bearer(web) + ours, "POST").status, 409);
}

// Strangers that trickle a byte now and then, more of them than the server
// has room for: the sysop's own request is still answered, and a request
// whose headers never end is let go after ten seconds however its bytes
// come.
TEST(WebEndToEnd, SlowStrangersNeitherLockTheSysopOutNorStay) {
  RuntimeDir runtime;
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  std::vector<int> strangers;
  for (int i = 0; i < 300; i++) {
    int fd = e2e::connect_loopback(web.port, 50);
    if (fd < 0) break;
    kit_send_ignored(fd, "G", 1, 0);
    strangers.push_back(fd);
  }
  ASSERT_EQ(strangers.size(), 300u);
  long long startedAt = kit_now_ms();
  Reply list = raw_request(web.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web.port) +
                                         "\r\n" + bearer(web) + "Connection: close\r\n\r\n", 5000);
  EXPECT_EQ(list.status, 200) << "the sysop is locked out";
  EXPECT_LT(kit_now_ms() - startedAt, 5000);
  for (int fd : strangers) close(fd);

  // One byte of a header every 300 ms: the server ends it within ten
  // seconds of its accept, though no gap is longer than that.
  int slow = e2e::connect_loopback(web.port, 50);
  ASSERT_GE(slow, 0);
  long long openedAt = kit_now_ms();
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web.port) + "\r\nX-Slow: " +
                        std::string(200, 'a');
  bool ended = false;
  for (size_t i = 0; i < request.size() && kit_now_ms() - openedAt < 20000 && !ended; i++) {
    if (send(slow, &request[i], 1, MSG_NOSIGNAL) != 1) ended = true;
    pollfd p{slow, POLLIN, 0};
    if (poll(&p, 1, 300) > 0) {
      char buf[256];
      ended = recv(slow, buf, sizeof buf, MSG_DONTWAIT) <= 0 || ended;
    }
  }
  long long took = kit_now_ms() - openedAt;
  EXPECT_TRUE(ended) << "a header trickled for " << took << " ms and was still taken";
  EXPECT_GE(took, 9000);
  EXPECT_LT(took, 13000);
  close(slow);
  // And the sysop is served as ever.
  EXPECT_EQ(get(web, "/", bearer(web)).status, 200);
}

// A socket that answers junk, one that answers nothing, many that never
// accept, a browser that never reads and a hundred live views: the real
// node is still listed and shown, and its caller is served as before.
TEST(WebEndToEnd, JunkSilentSocketsAndGreedyBrowsersLeaveTheRestServed) {
  RuntimeDir runtime;
  e2e::Door door(board("ANN CALLER"), ",raw", runtime.door(1));
  ASSERT_TRUE(door.connected());
  size_t at = door.read_until(PROMPT).size();
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node1.sock"));
  std::vector<int> fakes;
  auto fake = [&](int node) {
    int fd = e2e::listen_unix(runtime.path + "/pellora-node" + std::to_string(node) + ".sock");
    fakes.push_back(fd);
    return fd;
  };
  for (int node = 100; node < 300; node++) fake(node);  // silent: never accept
  int junk = fake(2);
  std::ofstream(runtime.path + "/pellora-node3.sock") << "not a socket";
  std::atomic<bool> stop{false};
  std::thread junkServer([&] {
    while (!stop) {
      pollfd p{junk, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(junk, nullptr, nullptr);
      std::string noise = "I" + std::string(5000, 'x') + "P\x01\x02junk";
      kit_send_ignored(c, noise.data(), noise.size(), 0);
      close(c);
    }
  });

  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  // A browser that asks for the live page and never reads a byte.
  Events greedy(web, "/node/1/events");
  int small = 4096;
  setsockopt(greedy.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<std::unique_ptr<Events>> many;
  for (int i = 0; i < 100; i++)
    many.push_back(std::make_unique<Events>(web, i % 2 ? "/node/1/events" : "/events"));
  for (auto &view : many) ASSERT_TRUE(view->shows("event: "));

  Reply list = get(web, "/", bearer(web));
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("ANN CALLER"), std::string::npos);
  EXPECT_EQ(list.body.find("&quot;node&quot;:2"), std::string::npos) << "junk is not a node";
  EXPECT_EQ(list.body.find("&quot;node&quot;:150"), std::string::npos);
  Reply junkPage = get(web, "/node/2", bearer(web));
  EXPECT_EQ(junkPage.status, 502);
  Reply silentPage = get(web, "/node/150", bearer(web));
  EXPECT_EQ(silentPage.status, 502);

  // The caller pages through the text while all of that goes on.
  for (int i = 0; i < 3; i++) {
    door.send("b");
    door.read_until("Text line 20", at);
    door.send("s");  // stop at the pager's prompt: back to the menu
    std::string seen = door.read_until(PROMPT, at + 1);
    ASSERT_NE(seen.find(PROMPT, at + 1), std::string::npos) << "the caller is served";
    at = seen.size();
  }
  EXPECT_EQ(get(web, "/node/1", bearer(web)).status, 200);
  EXPECT_TRUE(door.alive());
  stop = true;
  junkServer.join();
  for (int fd : fakes) close(fd);
}

TEST(WebEndToEnd, WhereItListensIsTheSysopsChoice) {
  RuntimeDir runtime;
  e2e::Launch how;
  how.env["XDG_RUNTIME_DIR"] = runtime.path;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--web-keys"}, "pellora: --web-keys: needs --web\n"},
      {{"--web-dir", "/tmp"}, "pellora: --web-dir: needs --web\n"},
      {{"--web", "0.0.0.0:" + std::to_string(e2e::free_port())},
       "pellora: --web: an address beyond loopback needs --web-public (and TLS in front)\n"},
      {{"--web", "127.0.0.1:http"}, "pellora: --web: wants a port number (0-65535), as [ADDR:]PORT\n"},
      {{"--web", "127.0.0.1:" + std::to_string(e2e::free_port()), "--web-dir", runtime.path + "/missing"},
       "pellora: --web: --web-dir " + runtime.path + "/missing: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    how.args = c.args;
    e2e::DoorRun run = e2e::run_door_with_errors(how);
    EXPECT_EQ(run.exitCode, 1) << c.args[0];
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
  // Beyond loopback when asked, with the warning about TLS.
  WebServer open(runtime, {"0.0.0.0:" + std::to_string(e2e::free_port()), "--web-public"});
  EXPECT_NE(open.errors("TLS").find("TLS"), std::string::npos);
  EXPECT_FALSE(open.token.empty()) << open.printed();

  // A Unix socket for the board's own web server to stand in front of.
  RuntimeDir other;
  std::string path = other.path + "/web.sock";
  WebServer local(other, {"unix:" + path});
  EXPECT_NE(local.printed().find("/?token="), std::string::npos);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string token = read_whole_file(other.path + "/pellora-web.token");
  int fd = connect_unix(path);
  ASSERT_GE(fd, 0);
  std::string request = "GET / HTTP/1.1\r\nHost: board.example\r\nAuthorization: Bearer " +
                        token.substr(0, token.size() - 1) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  std::string raw;
  e2e::read_fd_until(fd, raw, 0, "\x01never", 5000);
  close(fd);
  EXPECT_EQ(parse_reply(raw).status, 200) << raw;
  EXPECT_EQ(local.stop(), 0);
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket goes with the server";
}

// A program on a telnet caller of 100x30 shows in the browser at that size,
// its last row and column where the caller has them; once it ends, the
// door's 80x25 page again.
TEST(WebEndToEnd, AProgramOnALargerCallerShowsAtTheCallersSize) {
  ASSERT_TRUE(have_chromium()) << "chromium is missing: scripts/deps.sh tests installs it";
  RuntimeDir runtime;
  Fixture files = board("ANN CALLER");
  files["MAIN.MNU"] = "D,RUN,./draw.sh\r\nQ,QUIT\r\n";
  files["draw.sh"] =
      "#!/bin/sh\nprintf '\\033[2J\\033[HTOP LEFT\\033[30;94HCORNER!'\nread -r line\n";
  e2e::Door door(files, ",telnet", runtime.door(4));
  ASSERT_TRUE(door.connected());
  const unsigned char naws[] = {255, 251, 31, 255, 250, 31, 0, 100, 0, 30, 255, 240};
  door.send(std::string(reinterpret_cast<const char *>(naws), sizeof naws));
  size_t at = door.read_until("]?").size();
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node4.sock"));
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port())});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  std::string url =
      "http://127.0.0.1:" + std::to_string(web.port) + "/node/4?token=" + web.token;
  door.send("D");
  at = door.read_until("CORNER!", at).size();
  Browser browser;
  std::string dom = browser.run("--dump-dom", url);
  std::vector<std::string> shown = dom_rows(dom);
  ASSERT_EQ(shown.size(), 30u) << dom;
  EXPECT_EQ(shown[0].substr(0, 8), "TOP LEFT");
  ASSERT_EQ(shown[29].size(), 100u) << shown[29];
  EXPECT_EQ(shown[29].substr(93), "CORNER!") << "columns 94 to 100 of row 30";
  door.send("done\r\n");
  door.read_until("]?", at);
  for (int i = 0; i < 50; i++) {
    shown = dom_rows(browser.run("--dump-dom", url));
    if (shown.size() == 25u) break;
  }
  ASSERT_EQ(shown.size(), 25u);
  EXPECT_NE(shown[0].find("ANN CALLER"), std::string::npos) << "the status row again";
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace

// --- recorded calls ---------------------------------------------------------------------------

namespace {

// The recording's file once it holds the text that many times: the
// recorder's writer is woken by a timer, not at every send.
std::string recording_holding(const std::string &dir, const std::string &text, int times) {
  long long end = kit_now_ms() + 10000;
  while (kit_now_ms() < end) {
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
      std::string all = read_whole_file(entry.path().string());
      int seen = 0;
      for (size_t at = 0; (at = all.find(text, at)) != std::string::npos; at++) seen++;
      if (seen >= times) return entry.path().string();
    }
    usleep(50000);
  }
  return "";
}

TEST(WebEndToEnd, ARecordedCallPlaysInThePageAsTheLiveViewShowedIt) {
  ASSERT_TRUE(have_chromium()) << "chromium is missing: scripts/deps.sh tests installs it";
  RuntimeDir runtime;
  TempDir recordings{"rec"};
  e2e::Launch how = runtime.door(4);
  how.args = {"--record", recordings.path()};
  Fixture files{{"PELLORA.CFG", config_for("DOOR.SYS")},
                {"DOOR.SYS", door_sys("COM1:", 30, true, MARKUP_NAME)},
                {"MAIN.MNU", "N,TYPE,ART\r\nQ,QUIT\r\n"},
                {"ART.ANS", "\x1b[5;31mBLINK\x1b[0m \xDB\xB2\xB1\xB0 <b>not bold</b>\r\n"
                            "\x1b[1;44;33m@X1F colour \xC9\xCD\xBB\x1b[0m\r\n"}};
  e2e::Door door(files, ",raw", how);
  ASSERT_TRUE(door.connected());
  const std::string prompt = "Enter Selection - [ N Q ]?";
  door.read_until(prompt);
  door.send("N");
  door.read_until("Hit ENTER", 0);
  // The door waits at the screen's "Hit ENTER": the moment compared.
  std::string file = recording_holding(recordings.path(), "Hit ENTER", 1);
  ASSERT_FALSE(file.empty()) << "the recording never held the screen";
  std::string name = std::filesystem::path(file).filename().string();
  std::string socketPath = runtime.path + "/pellora-node4.sock";
  ASSERT_TRUE(wait_for_file(socketPath));
  std::vector<std::string> live = door_rows(socketPath);
  ASSERT_EQ(live.size(), 25u);

  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port()), "--record",
                          recordings.path()});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  Browser browser;
  std::string base = "http://127.0.0.1:" + std::to_string(web.port);
  // Played to its end (the browser's clock runs ahead), the page's screen is
  // the live view's, row for row, but for the status row, which the door
  // draws for the sysop alone.
  std::string dom = browser.run("--virtual-time-budget=60000 --dump-dom",
                                base + "/recordings/" + name + "?token=" + web.token);
  std::vector<std::string> played = dom_rows(dom);
  ASSERT_EQ(played.size(), 25u) << dom;
  for (int y = 1; y < 25; y++) EXPECT_EQ(played[y], live[y]) << "row " << y;
  EXPECT_EQ(played[0], std::string(80, ' '));
  EXPECT_NE(dom.find("class=\"f12 b0 k\""), std::string::npos) << "the blinking red cells (bright: SGR 1 still holds)";
  EXPECT_NE(dom.find("display ART"), std::string::npos) << "the markers to seek by";
  EXPECT_EQ(dom.find("<b>not bold"), std::string::npos) << "the screen's text is text";
  EXPECT_EQ(dom.find("<script>alert"), std::string::npos);

  std::string list = browser.run("--dump-dom", base + "/recordings?token=" + web.token);
  std::vector<std::string> rows = dom_table_rows(list);
  ASSERT_EQ(rows.size(), 1u) << list;
  EXPECT_TRUE(std::regex_match(
      rows[0], std::regex("4\\|20[0-9-]{8} [0-9:]{8}\\|<script>alert\\(1\\)</script>\\|0:0[0-9]\\|unfinished")))
      << rows[0];
  EXPECT_EQ(list.find("<script>alert"), std::string::npos);

  door.send("\r");
  door.read_until(prompt, door.read_until("Hit ENTER").find("Hit ENTER") + 1);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
  rows = dom_table_rows(browser.run("--dump-dom", base + "/recordings?token=" + web.token));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("|quit"), std::string::npos) << rows[0];
}

// A program on a caller of 100x30 plays back at that size, as the live
// view showed it, and the page comes back when the program ends.
TEST(WebEndToEnd, ARecordedProgramOnALargerCallerPlaysAtTheCallersSize) {
  ASSERT_TRUE(have_chromium()) << "chromium is missing: scripts/deps.sh tests installs it";
  RuntimeDir runtime;
  TempDir recordings{"rec"};
  e2e::Launch how = runtime.door(6);
  how.args = {"--record", recordings.path()};
  Fixture files = board("ANN CALLER");
  files["MAIN.MNU"] = "D,RUN,./draw.sh\r\nQ,QUIT\r\n";
  files["draw.sh"] =
      "#!/bin/sh\nprintf '\\033[2J\\033[HTOP LEFT\\033[30;94HCORNER!'\nread -r line\n";
  e2e::Door door(files, ",telnet", how);
  ASSERT_TRUE(door.connected());
  const unsigned char naws[] = {255, 251, 31, 255, 250, 31, 0, 100, 0, 30, 255, 240};
  door.send(std::string(reinterpret_cast<const char *>(naws), sizeof naws));
  size_t at = door.read_until("]?").size();
  ASSERT_TRUE(wait_for_file(runtime.path + "/pellora-node6.sock"));
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port()), "--record",
                          recordings.path()});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  std::string base = "http://127.0.0.1:" + std::to_string(web.port);
  door.send("D");
  at = door.read_until("CORNER!", at).size();
  Browser browser;
  std::vector<std::string> live = dom_rows(browser.run("--dump-dom", base + "/node/6?token=" + web.token));
  ASSERT_EQ(live.size(), 30u);
  std::string file = recording_holding(recordings.path(), "CORNER!", 1);
  ASSERT_FALSE(file.empty());
  std::string play = base + "/recordings/" + std::filesystem::path(file).filename().string() +
                     "?token=" + web.token;
  std::vector<std::string> played = dom_rows(browser.run("--virtual-time-budget=60000 --dump-dom", play));
  ASSERT_EQ(played.size(), 30u);
  for (int y = 0; y < 30; y++) EXPECT_EQ(played[y], live[y]) << "row " << y;
  EXPECT_EQ(played[29].substr(93), "CORNER!");

  door.send("done\r\n");
  door.read_until("]?", at);
  ASSERT_FALSE(recording_holding(recordings.path(), "program ended", 1).empty());
  played = dom_rows(browser.run("--virtual-time-budget=60000 --dump-dom", play));
  ASSERT_EQ(played.size(), 25u) << "the door's page after the program";
  EXPECT_NE(played[24].find("]?"), std::string::npos);
  door.send("Q");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(WebEndToEnd, HostileBytesInARecordingStayData) {
  ASSERT_TRUE(have_chromium()) << "chromium is missing: scripts/deps.sh tests installs it";
  RuntimeDir runtime;
  TempDir recordings{"rec"};
  recordings.write(
      "node9-2027-01-01-000000.cast",
      "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1798761600, "
      "\"title\": \"node 9: <img src=x onerror=alert(1)>\"}\n"
      "[0.1, \"o\", \"\\u001b]0;owned\\u0007<img src=x onerror=alert(1)>&amp;\\u001b[6n\\u0000\\u2028\\r\\n\"]\n"
      "[0.2, \"m\", \"</li><script>alert(2)</script>\"]\n"
      "[0.3, \"o\", \"\\\"quoted\\\" \\\\ \\ud800 \xff\xfe end\"]\n"
      "[0.4, \"m\", \"end: <b>gone</b>\"]\n");
  recordings.write("notes.txt", "not a recording");
  WebServer web(runtime, {"127.0.0.1:" + std::to_string(e2e::free_port()), "--record",
                          recordings.path()});
  ASSERT_FALSE(web.token.empty()) << web.printed();
  Browser browser;
  std::string base = "http://127.0.0.1:" + std::to_string(web.port);
  std::string list = browser.run("--dump-dom", base + "/recordings?token=" + web.token);
  std::vector<std::string> rows = dom_table_rows(list);
  ASSERT_EQ(rows.size(), 1u) << list;
  EXPECT_NE(rows[0].find("9|"), std::string::npos);
  EXPECT_NE(rows[0].find("<img src=x onerror=alert(1)>|0:00|<b>gone</b>"), std::string::npos) << rows[0];
  EXPECT_EQ(list.find("<img"), std::string::npos);
  EXPECT_EQ(list.find("<b>gone"), std::string::npos);

  std::string dom = browser.run("--virtual-time-budget=10000 --dump-dom",
                                base + "/recordings/node9-2027-01-01-000000.cast?token=" + web.token);
  std::vector<std::string> played = dom_rows(dom);
  ASSERT_EQ(played.size(), 25u) << dom;
  EXPECT_EQ(played[1].substr(0, 42), "]0;owned<img src=x onerror=alert(1)>&amp;n")
      << "an unknown sequence is dropped and what follows drawn, as the door's screen does";
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<script>alert(2)"), std::string::npos);
  EXPECT_NE(dom.find("&lt;/li&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos) << dom;

  for (const char *path : {"/recordings/..%2F..%2Fetc%2Fpasswd", "/recordings/notes.txt",
                           "/recordings/node9-2027-01-01-00000.cast/frames",
                           "/recordings/node0-2027-01-01-000000.cast/frames",
                           "/recordings/node1-2027-01-01-000000.cast/frames"})
    EXPECT_EQ(get(web, std::string(path), bearer(web)).status, 404) << path;
  EXPECT_EQ(get(web, "/recordings").status, 401) << "the token is asked for";
  Reply frames = get(web, "/recordings/node9-2027-01-01-000000.cast/frames", bearer(web));
  EXPECT_EQ(frames.status, 200);
  EXPECT_NE(frames.head.find("application/json"), std::string::npos);
  EXPECT_EQ(frames.body.find('<'), std::string::npos) << "markup goes out escaped, even in JSON";
}

}  // namespace
