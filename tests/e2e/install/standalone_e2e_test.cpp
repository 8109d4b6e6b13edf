// The door on its own telnet port, without a board: the command lines of
// examples/systemd/pellora@.service and examples/inetd/inetd.conf, read from
// those files, run under systemd-socket-activate --accept --inetd (one door
// per connection on its standard input and output, as systemd with
// Accept=yes and inetd's nowait start it). Two callers speak telnet through
// libtelnet at once: each gets the menu of a door of its own, a TYPE, Q,
// and the connection closed; each call is a line in the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "fixture.h"

namespace {

namespace fs = std::filesystem;

const char *const ACTIVATE = "/usr/bin/systemd-socket-activate";
const std::string INSTALLED_DOOR = "/usr/bin/pellora";
const std::string LOG_DIR = "/var/log/pellora/";
const std::string DOOR_DIR = "/srv/pellora";


std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The values of every "Key=" line of a unit file, in order.
std::vector<std::string> unit_values(const std::string &unit, const std::string &key) {
  std::istringstream in(unit);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) out.push_back(line.substr(key.size() + 1));
  return out;
}

// A path of the installed system moved into the test's scratch directories.
std::string relocate(std::string arg, const std::string &board, const std::string &logs) {
  if (arg == INSTALLED_DOOR) return PELLORA_BINARY;
  auto swap = [&](const std::string &from, const std::string &to) {
    size_t at = arg.find(from);
    if (at != std::string::npos) arg.replace(at, from.size(), to);
  };
  swap(LOG_DIR, logs + "/");
  swap(DOOR_DIR, board);
  return arg;
}

// What systemd-socket-activate runs for each connection, and where.
struct Service {
  std::vector<std::string> command;  // the program and its arguments
  std::vector<std::string> env;      // NAME=VALUE passed to the door
  std::string dir;                   // the directory the door starts in
};

// ExecStart, Environment and WorkingDirectory of the service, with the
// socket and the service wired as a standalone door needs them.
Service from_systemd_unit(const std::string &board, const std::string &logs) {
  std::string source = PELLORA_SOURCE_DIR "/examples/systemd/";
  std::string socket = read_whole_file(source + "pellora.socket");
  std::string service = read_whole_file(source + "pellora@.service");
  EXPECT_EQ(unit_values(socket, "Accept"), std::vector<std::string>{"yes"});
  EXPECT_EQ(unit_values(socket, "ListenStream").size(), 1u);
  EXPECT_EQ(unit_values(service, "StandardInput"), std::vector<std::string>{"socket"});
  EXPECT_EQ(unit_values(service, "StandardOutput"), std::vector<std::string>{"socket"});
  // Messages for the sysop must not reach the caller.
  EXPECT_EQ(unit_values(service, "StandardError"), std::vector<std::string>{"journal"});
  EXPECT_EQ(unit_values(service, "User").size(), 1u);
  EXPECT_EQ(unit_values(service, "WorkingDirectory"), std::vector<std::string>{DOOR_DIR});
  std::vector<std::string> exec = unit_values(service, "ExecStart");
  Service s;
  if (exec.size() != 1) {
    ADD_FAILURE() << "pellora@.service needs one ExecStart=";
    return s;
  }
  for (const std::string &w : words(exec[0])) s.command.push_back(relocate(w, board, logs));
  EXPECT_EQ(words(exec[0]).front(), INSTALLED_DOOR);
  s.env = unit_values(service, "Environment");
  s.dir = board;
  return s;
}

// The one line of inetd.conf: service, socket type, protocol, wait, user,
// the program and its argv (whose first word is the program's name).
Service from_inetd_line(const std::string &board, const std::string &logs) {
  std::istringstream in(read_whole_file(PELLORA_SOURCE_DIR "/examples/inetd/inetd.conf"));
  std::vector<std::string> fields;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') fields = words(line);
  Service s;
  if (fields.size() < 7) {
    ADD_FAILURE() << "inetd.conf has no service line";
    return s;
  }
  EXPECT_EQ(fields[1], "stream");
  EXPECT_EQ(fields[2], "tcp");
  EXPECT_EQ(fields[3], "nowait");
  s.command.push_back(fields[5]);
  for (size_t i = 7; i < fields.size(); i++) s.command.push_back(relocate(fields[i], board, logs));
  s.dir = "/";  // inetd starts its servers in /: the line itself enters the door's directory
  return s;
}

// systemd-socket-activate listening on a loopback port, ended with the test.
// The door is not started through e2e::Launch here: the activator starts it,
// with the environment and standard streams the unit and inetd give it,
// which is what this test is about.
class Activator {
 public:
  Activator(const Service &service, int port) {
    std::vector<std::string> args = {ACTIVATE, "--accept", "--inetd",
                                     "--listen=127.0.0.1:" + std::to_string(port)};
    for (const std::string &e : service.env) args.push_back("--setenv=" + e);
    args.insert(args.end(), service.command.begin(), service.command.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(service.dir.c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      alarm(120);
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ACTIVATE, argv.data());
      _exit(127);
    }
  }
  ~Activator() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A caller's telnet client: answers the door's negotiation as a BBS
// terminal does (the door echoes, both sides suppress go-ahead and send
// binary) and sends keys through telnet.
class TelnetCaller {
 public:
  explicit TelnetCaller(int port) : fd_(e2e::connect_loopback(port)) {
    telnet_ = telnet_init(OPTIONS, on_event, 0, this);
  }
  ~TelnetCaller() {
    telnet_free(telnet_);
    if (fd_ >= 0) close(fd_);
  }
  TelnetCaller(const TelnetCaller &) = delete;
  TelnetCaller &operator=(const TelnetCaller &) = delete;

  bool connected() const { return fd_ >= 0; }
  void type(const std::string &keys) { telnet_send(telnet_, keys.data(), keys.size()); }
  // Reads until text shows up after from, the door closes, or time runs out.
  bool read_until(const std::string &text, size_t from = 0, int timeoutMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (screen_.find(text, from) == std::string::npos && !closed_ &&
           std::chrono::steady_clock::now() < end)
      read_some();
    return screen_.find(text, from) != std::string::npos;
  }
  bool closed_by_door(int timeoutMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && std::chrono::steady_clock::now() < end) read_some();
    return closed_;
  }
  const std::string &screen() const { return screen_; }
  bool door_echoes() const { return doorEchoes_; }

 private:
  static constexpr telnet_telopt_t OPTIONS[] = {
      {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
      {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
      {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
      {-1, 0, 0},
  };

  static void on_event(telnet_t *, telnet_event_t *event, void *user) {
    TelnetCaller &c = *static_cast<TelnetCaller *>(user);
    switch (event->type) {
      case TELNET_EV_DATA: c.screen_.append(event->data.buffer, event->data.size); break;
      case TELNET_EV_SEND:
        if (::send(c.fd_, event->data.buffer, event->data.size, MSG_NOSIGNAL) < 0) c.closed_ = true;
        break;
      case TELNET_EV_WILL:
        if (event->neg.telopt == TELNET_TELOPT_ECHO) c.doorEchoes_ = true;
        break;
      default: break;
    }
  }

  void read_some() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) return;
    char chunk[8192];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    telnet_recv(telnet_, chunk, size_t(n));
  }

  int fd_;
  telnet_t *telnet_ = nullptr;
  std::string screen_;
  bool closed_ = false;
  bool doorEchoes_ = false;
};

const std::string PROMPT = "Enter Selection - [ ";

struct StandaloneCase {
  const char *name;
  Service (*service)(const std::string &board, const std::string &logs);
};

class Standalone : public ::testing::TestWithParam<StandaloneCase> {};

TEST_P(Standalone, TwoTelnetCallersEachGetTheirOwnDoor) {
  if (access(ACTIVATE, X_OK) != 0)
    GTEST_SKIP() << ACTIVATE << " is missing (scripts/deps.sh tests installs systemd)";
  TempDir board("standalone"), logs("standalone");
  fs::copy(PELLORA_SOURCE_DIR "/examples/board", board.path(), fs::copy_options::recursive);
  // A standalone door directory has no drop file and no PELLORA.CFG.
  fs::remove(fs::path(board.path()) / "DOOR.SYS");
  fs::remove(fs::path(board.path()) / "PELLORA.CFG");
  Service service = GetParam().service(board.path(), logs.path());
  ASSERT_FALSE(service.command.empty());
  int port = e2e::free_port();
  Activator activator(service, port);

  TelnetCaller first(port), second(port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(second.connected());
  // Both doors run at once: each shows the welcome screen, then its menu,
  // before either caller leaves.
  for (TelnetCaller *c : {&first, &second}) {
    ASSERT_TRUE(c->read_until("Hit ENTER")) << c->screen();
    size_t welcome = c->screen().size();
    c->type("\r\n");
    ASSERT_TRUE(c->read_until(PROMPT, welcome)) << c->screen().substr(welcome);
  }
  for (TelnetCaller *c : {&first, &second}) {
    EXPECT_TRUE(c->door_echoes()) << "the door did not speak telnet";
    // The guest has ANSI: the menu's ANSI screen, in colour.
    EXPECT_NE(c->screen().find("\x1b[2J"), std::string::npos);
    EXPECT_NE(c->screen().find("Enter Selection - [ G N B W H Q ]?"), std::string::npos)
        << c->screen();
    EXPECT_NE(c->screen().find("minutes with "), std::string::npos);
  }

  size_t secondSeen = second.screen().size();
  size_t mark = first.screen().size();
  first.type("N");
  ASSERT_TRUE(first.read_until("Hit ENTER", mark)) << first.screen().substr(mark);
  EXPECT_NE(first.screen().find("The door now pages bulletins.", mark), std::string::npos);
  mark = first.screen().size();
  first.type("\r\n");
  ASSERT_TRUE(first.read_until(PROMPT, mark));
  // The second caller's door is not disturbed by the first's keys.
  EXPECT_FALSE(second.read_until("Board news", secondSeen, 300));
  EXPECT_EQ(second.screen().size(), secondSeen) << second.screen().substr(secondSeen);

  second.type("Q");
  EXPECT_TRUE(second.closed_by_door());
  first.type("q");
  EXPECT_TRUE(first.closed_by_door());

  // Each call is its own line in the log the command line names.
  std::string log;
  e2e::wait_until(
      [&] {
        log = read_whole_file(fs::path(logs.path()) / "calls.log");
        return std::count(log.begin(), log.end(), '\n') >= 2;
      },
      5000);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  size_t at = 0;
  for (int call = 0; call < 2; call++) {
    at = log.find("caller=\"Guest\" line=COM1:stdio size=80x25 end=\"quit\"", at);
    ASSERT_NE(at, std::string::npos) << log;
    at++;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, Standalone,
                         ::testing::Values(StandaloneCase{"systemd", from_systemd_unit},
                                           StandaloneCase{"inetd", from_inetd_line}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
