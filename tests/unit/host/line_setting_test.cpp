// The line setting (PELLORA_COMn, --line) as sysops write it: what each
// accepted form puts behind a port, and the forms refused before any line
// is opened.
#include "host/linux/text/line_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Accepted {
  const char *label;
  std::string text;
  LineKind kind;
  bool telnet;
  bool utf8;
  bool clocal;
  // fd:N's descriptor, or a socket's port; host or path where there is one.
  int number;
  const char *where;
};

class LineSettingAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(LineSettingAccepted, PutsThisBehindThePort) {
  const Accepted &c = GetParam();
  LineSpec spec;
  ASSERT_TRUE(line_setting_parse(c.text.c_str(), &spec));
  EXPECT_EQ(spec.kind, c.kind);
  EXPECT_EQ(spec.telnet, c.telnet);
  EXPECT_EQ(spec.utf8, c.utf8);
  EXPECT_EQ(spec.clocal, c.clocal);
  EXPECT_EQ(std::string(spec.text), c.text) << "kept as written, for messages";
  switch (c.kind) {
    case LineKind::Fd: EXPECT_EQ(spec.fd, c.number); break;
    case LineKind::TcpListen:
    case LineKind::TcpConnect:
      EXPECT_EQ(spec.port, c.number);
      EXPECT_STREQ(spec.host, c.where);
      break;
    case LineKind::UnixConnect:
    case LineKind::Device: EXPECT_STREQ(spec.path, c.where); break;
    case LineKind::Stdio: break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LineSettingAccepted,
    ::testing::Values(
        Accepted{"stdio_raw_by_default", "stdio", LineKind::Stdio, false, false, false, 0, ""},
        Accepted{"stdio_telnet", "stdio,telnet", LineKind::Stdio, true, false, false, 0, ""},
        Accepted{"fd_telnet_by_default", "fd:7", LineKind::Fd, true, false, false, 7, ""},
        Accepted{"fd_raw_utf8", "fd:0,raw,utf8", LineKind::Fd, false, true, false, 0, ""},
        Accepted{"listen_port_only", "tcp-listen:4000", LineKind::TcpListen, true, false,
                 false, 4000, "127.0.0.1"},
        Accepted{"listen_host_and_port", "tcp-listen:0.0.0.0:23,raw", LineKind::TcpListen,
                 false, false, false, 23, "0.0.0.0"},
        Accepted{"connect_raw_by_default", "tcp:127.0.0.1:2323", LineKind::TcpConnect, false,
                 false, false, 2323, "127.0.0.1"},
        Accepted{"connect_telnet", "tcp:bbs.example.org:65535,telnet", LineKind::TcpConnect,
                 true, false, false, 65535, "bbs.example.org"},
        Accepted{"connect_ipv6_host", "tcp:::1:1", LineKind::TcpConnect, false, false, false, 1,
                 "::1"},
        Accepted{"unix_raw_by_default", "unix:/run/bbs/node1.sock", LineKind::UnixConnect,
                 false, false, false, 0, "/run/bbs/node1.sock"},
        Accepted{"unix_utf8_telnet", "unix:/tmp/n.sock,utf8,telnet", LineKind::UnixConnect,
                 true, true, false, 0, "/tmp/n.sock"},
        Accepted{"device_raw", "/dev/ttyS0", LineKind::Device, false, false, false, 0,
                 "/dev/ttyS0"},
        Accepted{"device_clocal", "/dev/pts/3,clocal", LineKind::Device, false, false, true, 0,
                 "/dev/pts/3"},
        Accepted{"device_clocal_among_others", "/dev/ttyUSB0,raw,clocal,utf8",
                 LineKind::Device, false, true, true, 0, "/dev/ttyUSB0"}),
    [](const auto &info) { return std::string(info.param.label); });

struct Refused {
  const char *label;
  std::string text;
};

class LineSettingRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(LineSettingRefused, IsNotALineSetting) {
  LineSpec spec;
  EXPECT_FALSE(line_setting_parse(GetParam().text.c_str(), &spec));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LineSettingRefused,
    ::testing::Values(
        Refused{"empty", ""}, Refused{"unknown_word", "serial"},
        Refused{"relative_device", "ttyS0"}, Refused{"unknown_suffix", "stdio,fast"},
        Refused{"telnet_and_raw", "fd:3,telnet,raw"}, Refused{"raw_twice", "fd:3,raw,raw"},
        Refused{"fd_without_number", "fd:"}, Refused{"fd_not_a_number", "fd:x"},
        Refused{"fd_negative", "fd:-1"}, Refused{"fd_with_junk", "fd:3x"},
        Refused{"listen_port_zero", "tcp-listen:0"},
        Refused{"listen_port_too_big", "tcp-listen:65536"},
        Refused{"listen_empty_host", "tcp-listen::23"},
        Refused{"connect_without_host", "tcp:2323"},
        Refused{"connect_empty_host", "tcp::2323"},
        Refused{"connect_without_port", "tcp:127.0.0.1:"},
        Refused{"connect_port_zero", "tcp:127.0.0.1:0"},
        Refused{"connect_port_too_big", "tcp:127.0.0.1:65536"},
        Refused{"connect_port_far_too_big", "tcp:127.0.0.1:99999999999999999999"},
        Refused{"connect_port_negative", "tcp:127.0.0.1:-23"},
        Refused{"connect_port_with_junk", "tcp:127.0.0.1:23x"},
        Refused{"connect_host_too_long", "tcp:" + std::string(64, 'h') + ":23"},
        Refused{"unix_empty", "unix:"}, Refused{"unix_empty_with_suffix", "unix:,raw"},
        Refused{"clocal_on_unix", "unix:/tmp/n.sock,clocal"},
        Refused{"clocal_on_connect", "tcp:127.0.0.1:23,clocal"},
        Refused{"clocal_on_listen", "tcp-listen:4000,clocal"},
        Refused{"clocal_on_fd", "fd:3,clocal"}, Refused{"clocal_on_stdio", "stdio,clocal"},
        // Longer than any setting the door keeps (and than a Unix socket
        // address; a path between the two is refused when the line opens).
        Refused{"setting_too_long", "unix:/tmp/" + std::string(160, 'p')}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
