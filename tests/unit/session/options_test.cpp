// The command line: every spelling of every option, values, and the one-line
// errors, as tables of argument lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "session/options.h"

namespace {

// DoorOptions as one line, so a table row can say what an argument list
// must leave behind.
std::string summary() {
  const DoorOptionsRecord &o = DoorOptions;
  return "D=" + std::string(o.dropPath) + " N=" + std::to_string(o.node) +
         " H=" + std::to_string(o.socketFd) + " line=" + o.line +
         " telnet=" + std::to_string(o.telnet) + " c=" + o.configPath +
         (o.utf8 ? " utf8" : "") + (o.runDirect ? " run-direct" : "") + (o.check ? " check=" + std::string(o.checkDir) : "") +
         (o.attach ? " attach=" + std::string(o.attachTo) : "") + (o.nodes ? " nodes" : "") +
         (o.logTo[0] ? " log=" + std::string(o.logTo) : "") + (o.help ? " help" : "") + (o.version ? " version" : "") +
         (o.guest[0] ? " guest=" + std::string(o.guest) : "") +
         (o.minutes ? " minutes=" + std::to_string(o.minutes) : "") +
         (o.enforceTime ? " enforce-time" : "") +
         (o.programIdle ? " program-idle=" + std::to_string(o.programIdle) : "");
}

const std::string NOTHING = "D= N=0 H=-1 line= telnet=-1 c=";
const std::string LONG_PATH(OPTIONS_TEXT_SIZE, 'x');

struct ParseCase {
  std::vector<const char *> args;
  std::string expected;  // summary() after a good parse, else the error line
};

bool parse(const std::vector<const char *> &args, std::string *error) {
  std::vector<const char *> argv = {"pellora"};
  argv.insert(argv.end(), args.begin(), args.end());
  char text[OPTIONS_ERROR_SIZE] = "";
  bool ok = options_parse(int(argv.size()), argv.data(), text, sizeof text);
  *error = text;
  return ok;
}

class OptionsAccept : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionsAccept, StoresEveryValue) {
  std::string error;
  ASSERT_TRUE(parse(GetParam().args, &error)) << error;
  EXPECT_EQ(summary(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, OptionsAccept,
    ::testing::Values(
        ParseCase{{}, NOTHING},
        ParseCase{{"-D", "/bbs/node1/door32.sys"}, "D=/bbs/node1/door32.sys N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"--dropfile", "/n1"}, "D=/n1 N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"--dropfile=/n1/Door.Sys"}, "D=/n1/Door.Sys N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"-D/n1"}, "D=/n1 N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"-DROPFILE", "/n1"}, "D=/n1 N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"-dropfile", "/n1"}, "D=/n1 N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"/D/bbs/node2"}, "D=/bbs/node2 N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"/dC:\\BBS\\NODE2"}, "D=C:\\BBS\\NODE2 N=0 H=-1 line= telnet=-1 c="},
        ParseCase{{"-N", "3"}, "D= N=3 H=-1 line= telnet=-1 c="},
        ParseCase{{"--node=12"}, "D= N=12 H=-1 line= telnet=-1 c="},
        ParseCase{{"-N7"}, "D= N=7 H=-1 line= telnet=-1 c="},
        ParseCase{{"-Node", "4"}, "D= N=4 H=-1 line= telnet=-1 c="},
        ParseCase{{"/n5"}, "D= N=5 H=-1 line= telnet=-1 c="},
        ParseCase{{"-H", "0"}, "D= N=0 H=0 line= telnet=-1 c="},
        ParseCase{{"--socket", "5"}, "D= N=0 H=5 line= telnet=-1 c="},
        ParseCase{{"-SOCKET", "6"}, "D= N=0 H=6 line= telnet=-1 c="},
        ParseCase{{"-handle", "7"}, "D= N=0 H=7 line= telnet=-1 c="},
        ParseCase{{"/H8"}, "D= N=0 H=8 line= telnet=-1 c="},
        ParseCase{{"--line", "tcp:127.0.0.1:2323"}, "D= N=0 H=-1 line=tcp:127.0.0.1:2323 telnet=-1 c="},
        ParseCase{{"--line=unix:/tmp/n1.sock,telnet"}, "D= N=0 H=-1 line=unix:/tmp/n1.sock,telnet telnet=-1 c="},
        ParseCase{{"--raw"}, "D= N=0 H=-1 line= telnet=0 c="},
        ParseCase{{"--telnet"}, "D= N=0 H=-1 line= telnet=1 c="},
        ParseCase{{"-c", "node1.cfg"}, "D= N=0 H=-1 line= telnet=-1 c=node1.cfg"},
        ParseCase{{"--config=/etc/p.cfg"}, "D= N=0 H=-1 line= telnet=-1 c=/etc/p.cfg"},
        ParseCase{{"--utf8"}, NOTHING + " utf8"},
        ParseCase{{"--run-direct"}, NOTHING + " run-direct"},
        ParseCase{{"--check"}, NOTHING + " check="},
        ParseCase{{"--check", "/bbs/door"}, NOTHING + " check=/bbs/door"},
        ParseCase{{"--check=/bbs/door"}, NOTHING + " check=/bbs/door"},
        ParseCase{{"--attach"}, NOTHING + " attach="},
        ParseCase{{"--attach", "3"}, NOTHING + " attach=3"},
        ParseCase{{"--attach=/run/pellora/node3.sock"}, NOTHING + " attach=/run/pellora/node3.sock"},
        ParseCase{{"--nodes"}, NOTHING + " nodes"},
        ParseCase{{"--log", "-"}, NOTHING + " log=-"},
        ParseCase{{"--log=none"}, NOTHING + " log=none"},
        ParseCase{{"--log", "/var/log/pellora.log", "-N", "2"},
                  "D= N=2 H=-1 line= telnet=-1 c= log=/var/log/pellora.log"},
        // An optional value is not taken from the next option.
        ParseCase{{"--check", "-c", "x.cfg"}, "D= N=0 H=-1 line= telnet=-1 c=x.cfg check="},
        ParseCase{{"-h"}, NOTHING + " help"},
        ParseCase{{"--help"}, NOTHING + " help"},
        ParseCase{{"--version"}, NOTHING + " version"},
        ParseCase{{"--guest", "Ann Caller"}, NOTHING + " guest=Ann Caller"},
        ParseCase{{"--guest=Ann", "--minutes=1440"}, NOTHING + " guest=Ann minutes=1440"},
        ParseCase{{"--minutes", "1", "--guest", "Ann"}, NOTHING + " guest=Ann minutes=1"},
        ParseCase{{"--enforce-time"}, NOTHING + " enforce-time"},
        ParseCase{{"--program-idle", "1"}, NOTHING + " program-idle=1"},
        ParseCase{{"--program-idle=86400", "--enforce-time"},
                  NOTHING + " enforce-time program-idle=86400"},
        // A standalone door's whole command line.
        ParseCase{{"--guest", "Guest", "--minutes", "60", "--line", "stdio,telnet", "--log",
                   "/var/log/pellora/calls.log"},
                  "D= N=0 H=-1 line=stdio,telnet telnet=-1 c= log=/var/log/pellora/calls.log "
                  "guest=Guest minutes=60"},
        // A board's whole command line.
        ParseCase{{"-D", "/sbbs/node3/DOOR32.SYS", "-N", "3", "-H", "9", "--raw"},
                  "D=/sbbs/node3/DOOR32.SYS N=3 H=9 line= telnet=0 c="},
        ParseCase{{"/N2", "/D/mystic/temp2", "/H11"}, "D=/mystic/temp2 N=2 H=11 line= telnet=-1 c="}));

class OptionsRefuse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionsRefuse, SaysWhatIsWrongInOneLine) {
  std::string error;
  EXPECT_FALSE(parse(GetParam().args, &error));
  EXPECT_EQ(error, GetParam().expected);
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, OptionsRefuse,
    ::testing::Values(
        ParseCase{{"--frobnicate"}, "--frobnicate: unknown option (see --help)"},
        ParseCase{{"--node3"}, "--node3: unknown option (see --help)"},
        ParseCase{{"-x"}, "-x: unknown option (see --help)"},
        ParseCase{{"-hx"}, "-hx: unknown option (see --help)"},
        ParseCase{{"/X3"}, "/X3: unknown option (see --help)"},
        ParseCase{{"door.sys"}, "door.sys: not an option"},
        ParseCase{{"-"}, "-: not an option"},
        ParseCase{{"-D"}, "-D: needs a value (see --help)"},
        ParseCase{{"--dropfile="}, "--dropfile: needs a value (see --help)"},
        ParseCase{{"-NODE"}, "-NODE: needs a value (see --help)"},
        ParseCase{{"/D"}, "/D: needs a value (see --help)"},
        ParseCase{{"-N", "x"}, "-N: not a node number (1-65535): x"},
        ParseCase{{"-N", "0"}, "-N: not a node number (1-65535): 0"},
        ParseCase{{"-N", "-3"}, "-N: not a node number (1-65535): -3"},
        ParseCase{{"--node", "65536"}, "--node: not a node number (1-65535): 65536"},
        ParseCase{{"--node", "99999999999999999999"},
                  "--node: not a node number (1-65535): 99999999999999999999"},
        ParseCase{{"-H", "3x"}, "-H: not a descriptor number: 3x"},
        ParseCase{{"/H"}, "/H: needs a value (see --help)"},
        ParseCase{{"-N", "3", "-N", "4"}, "-N: given twice"},
        ParseCase{{"-N", "3", "/N4"}, "/N: given twice"},
        ParseCase{{"--raw", "--raw"}, "--raw: given twice"},
        ParseCase{{"--raw", "--telnet"}, "--telnet: cannot be used with --raw"},
        ParseCase{{"--telnet", "--raw"}, "--raw: cannot be used with --telnet"},
        ParseCase{{"-H", "5", "--line", "tcp:h:1"}, "--line: cannot be used with -H: tcp:h:1"},
        ParseCase{{"--line", "stdio", "-SOCKET", "5"}, "-SOCKET: cannot be used with --line: 5"},
        ParseCase{{"--help=now"}, "--help: takes no value"},
        ParseCase{{"--raw=1"}, "--raw: takes no value"},
        ParseCase{{"--log"}, "--log: needs a value (see --help)"},
        ParseCase{{"--nodes=2"}, "--nodes: takes no value"},
        ParseCase{{"-D", LONG_PATH.c_str()}, "-D: too long: " + LONG_PATH},
        ParseCase{{"--guest", "Ann", "/D/bbs/node2"}, "/D: cannot be used with --guest: /bbs/node2"},
        ParseCase{{"-DROPFILE", "/n1", "--guest", "Ann"}, "--guest: cannot be used with -D: Ann"},
        ParseCase{{"--guest", "Ann", "--minutes", "+5"},
                  "--minutes: not a number of minutes (1-1440): +5"},
        ParseCase{{"--minutes", "5"}, "--minutes: only with --guest"},
        ParseCase{{"--program-idle", "0"}, "--program-idle: not a number of seconds (1-86400): 0"},
        ParseCase{{"--program-idle", "86401"},
                  "--program-idle: not a number of seconds (1-86400): 86401"},
        ParseCase{{"--program-idle"}, "--program-idle: needs a value (see --help)"},
        ParseCase{{"--enforce-time=yes"}, "--enforce-time: takes no value"},
        ParseCase{{"--enforce-time", "--enforce-time"}, "--enforce-time: given twice"}));

TEST(Options, ParsingAgainStartsFromNothing) {
  std::string error;
  ASSERT_TRUE(parse({"-N", "3", "--raw"}, &error));
  ASSERT_TRUE(parse({}, &error));
  EXPECT_EQ(summary(), NOTHING);
  EXPECT_FALSE(options_line_given());
  EXPECT_EQ(options_guest_minutes(), GUEST_MINUTES);
}

TEST(Options, HelpListsEverySpelling) {
  char text[OPTIONS_HELP_SIZE];
  options_help(text, sizeof text);
  std::string help = text;
  for (const char *word : {"-D, --dropfile PATH", "-N, --node N", "-H, --socket FD",
                           "--line SETTING", "--raw", "--telnet", "--utf8", "--run-direct", "--check [DIR]", "--attach [N|PATH]", "--nodes", "--log FILE|-|none", "--guest NAME", "--minutes N", "--enforce-time", "--program-idle N", "-c, --config FILE",
                           "-h, --help", "--version", "--opt=VALUE", "-DROPFILE",
                           "-NODE", "-SOCKET", "-HANDLE", "/D<PATH>", "/N<N>", "/H<FD>"})
    EXPECT_NE(help.find(word), std::string::npos) << word << " missing from:\n" << help;
  EXPECT_EQ(help.back(), '\n');
}

struct NodeCase {
  std::vector<const char *> args;
  const char *sbbsnnum;  // nullptr: unset
  const char *task;
  int32_t dropNode;
  int32_t expected;
};

class OptionsNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(OptionsNode, CommandLineThenEnvironmentThenDropFile) {
  const NodeCase &c = GetParam();
  auto set = [](const char *name, const char *value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  set("SBBSNNUM", c.sbbsnnum);
  set("TASK", c.task);
  std::string error;
  ASSERT_TRUE(parse(c.args, &error));
  options_set_drop_node(c.dropNode);
  EXPECT_EQ(options_node(), c.expected);
  unsetenv("SBBSNNUM");
  unsetenv("TASK");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OptionsNode,
    ::testing::Values(NodeCase{{}, nullptr, nullptr, 0, 1},
                      NodeCase{{"-N", "4"}, "2", "3", 5, 4},
                      // The board's environment names the node it started
                      // the door on; the drop file's number comes after it.
                      NodeCase{{}, "2", "3", 5, 2},
                      NodeCase{{}, nullptr, "3", 5, 3},
                      NodeCase{{}, nullptr, nullptr, 5, 5},
                      NodeCase{{}, "junk", "x", 6, 6},
                      NodeCase{{}, "2", "3", 0, 2},
                      NodeCase{{}, nullptr, "3", 0, 3},
                      NodeCase{{}, "junk", "3", 0, 3},
                      NodeCase{{}, "", nullptr, 0, 1}));

}  // namespace
