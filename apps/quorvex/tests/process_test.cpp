// quorvex as a process: the exit statuses of the command line, the bridge
// lines and the start-up log, without a display.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "qv_app/logging/logging.hpp"
#include "qv_app/start/start.hpp"
#include "qv_base/version.hpp"
#include "run_quorvex.hpp"

namespace {

namespace fs = std::filesystem;
using quorvex_test::base_env;
using quorvex_test::run;

// Gives each test a root of its own: the process id keeps parallel runs apart, and the remove_all
// clears what an earlier process with the same id left behind. The home and run folders exist but
// are empty, which lets a test check afterwards that nothing was written. The caller removes the
// root at its end, so a failed ASSERT leaves it on disk.
fs::path fresh_root(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("quorvex-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d / "home");
  fs::create_directories(d / "run");
  return d;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing log shows up as a failed search, not as an error here.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommandLine, PortsAndOptions) {
  using qv_app::start::parse_args;
  using V = std::vector<std::string>;
  // Three outcomes are told apart: an error text means parsing must fail, a port means it must
  // give that port, and neither means it succeeds without a port. Port 0 is a value of its own and
  // differs from no port.
  struct Case {
    V args;
    std::optional<uint16_t> port;  // when it parses
    const char* error;             // else
  };
  // The last --control wins, as 8080 followed by 9090 gives 9090, and a bad later value fails even
  // after a good one. Whatever follows a bare --control is taken as its value, even when it looks
  // like another option.
  const Case cases[] = {
      {{}, std::nullopt, nullptr},
      {{"--control", "0"}, 0, nullptr},
      {{"--control=+8080"}, 8080, nullptr},
      {{"--control", "65535"}, 65535, nullptr},
      {{"a", "--control", "8080", "b", "--control=9090", "-x"}, 9090, nullptr},
      {{"--controlled", "--control-x=1"}, std::nullopt, nullptr},
      {{"--control"}, std::nullopt, "--control needs a port (0 picks a free one)"},
      {{"--control="}, std::nullopt, "--control: invalid port \"\""},
      {{"--control", "70000"}, std::nullopt, "--control: invalid port \"70000\""},
      {{"--control", "-1"}, std::nullopt, "--control: invalid port \"-1\""},
      {{"--control", "abc"}, std::nullopt, "--control: invalid port \"abc\""},
      {{"--control", "+"}, std::nullopt, "--control: invalid port \"+\""},
      {{"--control", " 80"}, std::nullopt, "--control: invalid port \" 80\""},
      {{"--control=8080", "--control", "x"}, std::nullopt, "--control: invalid port \"x\""},
      {{"--control", "--verbose"}, std::nullopt, "--control: invalid port \"--verbose\""},
      {{"--control=a\"b\\"}, std::nullopt, "--control: invalid port \"a\\\"b\\\\\""},
  };
  for (const auto& c : cases) {
    auto r = parse_args(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << shown;
      EXPECT_EQ(r.error(), c.error) << shown;
    } else {
      ASSERT_TRUE(r.has_value()) << shown << r.error();
      // Compares optional with optional, so a case without a port also fails if the parser reports
      // one.
      EXPECT_EQ(*r, c.port) << shown;
    }
  }
}

TEST(ExitStatus, Table) {
  const fs::path root = fresh_root("status");
  // A port taken by someone else.
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname reads
  // it back below. The socket stays open until the loop is done, which keeps the port taken while
  // quorvex tries it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error; empty: checked apart
  };
  const Case cases[] = {
      {{"--control="}, 2, "error: --control: invalid port \"\"\n"},
      {{"--control"}, 2, "error: --control needs a port (0 picks a free one)\n"},
      {{"--control", "70000"}, 2, "error: --control: invalid port \"70000\"\n"},
      {{"--control", port}, 2, "error: --control " + port + ": Address already in use (os error 98)\n"},
      // No display: the window cannot open.
      {{"ignored", "--other"}, 1, ""},
  };
  for (const auto& c : cases) {
    auto e = run(c.args, base_env(root));
    EXPECT_EQ(e.status, c.status) << c.args[0] << "\n" << e.err;
    EXPECT_EQ(e.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(e.err, c.err);
    } else {
      // The leading newline requires at least one line of output before the error.
      EXPECT_NE(e.err.find("\nError: "), std::string::npos) << e.err;
    }
  }
  ::close(busy);
  // The stops with status 2 come before the folders: nothing was written.
  // (The last case did start and wrote its log.)
  fs::remove_all(root);
}

// In host byte order, ready for a file name; needed because loopback_socket lets the kernel choose
// the port.
uint16_t port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Bound but not listening; the caller closes it. The check is an EXPECT because a gtest ASSERT
// cannot be used in a function that returns a value.
int loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(StartUp, HelpPrintsTheUsageInsteadOfStarting) {
  const fs::path root = fresh_root("help");
  // The --control 0 beside it shows that help wins: standard output is the usage alone, with no
  // bridge lines.
  for (const char* a : {"--help", "-h"}) {
    auto e = run({a, "--control", "0"}, base_env(root));
    EXPECT_EQ(e.status, 0) << a << e.err;
    EXPECT_EQ(e.out, std::string(qv_app::start::usage())) << a;
    EXPECT_TRUE(e.out.starts_with("Usage: quorvex ")) << e.out;
    EXPECT_EQ(e.err, "") << a;
  }
  // Nothing started: no folder, log or token file written.
  EXPECT_TRUE(fs::is_empty(root / "home"));
  // Token files go to run/quorvex, so an empty run folder also rules out that folder.
  EXPECT_TRUE(fs::is_empty(root / "run"));
  fs::remove_all(root);
}

TEST(StartUp, StaleTokenFilesRemoved) {
  const fs::path root = fresh_root("stale");
  const fs::path folder = root / "run" / "quorvex";
  fs::create_directories(folder);
  // Replacing the mode sets exactly 0700, whatever the umask gave the new folder.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  // A port a killed program listened on (free now), and one still in use.
  const int gone = loopback_socket();
  const uint16_t gone_port = port_of(gone);
  ::close(gone);
  const int live = loopback_socket();
  // Listening makes the kernel accept connections on this port, as it would for a running bridge;
  // a socket that is only bound refuses them.
  ASSERT_EQ(::listen(live, 1), 0);
  const uint16_t live_port = port_of(live);
  const fs::path stale = folder / ("control-" + std::to_string(gone_port) + ".token");
  const fs::path kept = folder / ("control-" + std::to_string(live_port) + ".token");
  // The third name ends in .token but carries no port, so the clean-up has to leave it alone.
  for (const auto& f : {stale, kept, folder / "notes.token"}) {
    std::ofstream(f) << std::string(64, 'a');
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  // No display: the program starts up, then cannot open its window.
  auto e = run({}, base_env(root));
  EXPECT_EQ(e.status, 1) << e.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(folder / "notes.token"));
  ::close(live);
  fs::remove_all(root);
}

TEST(StartUp, BridgeLinesLogAndTokenFile) {
  const fs::path root = fresh_root("bridge");
  auto env = base_env(root);
  // A plain http issuer is reported as invalid in the log, yet start-up goes on: the bridge lines
  // still appear and the status comes from the missing display.
  env.push_back("QV_AUTH_ISSUER=http://sso.example.com");
  auto e = run({"--control", "0"}, env);
  EXPECT_EQ(e.status, 1) << e.err;  // no display
  std::smatch m;
  // The match covers the whole of standard output, so an extra line fails it. The first group is
  // the port picked for 0, the second the token path, which must carry that same port: 40123 would
  // give control-40123.token.
  ASSERT_TRUE(std::regex_match(e.out, m, std::regex("control: listening on 127\\.0\\.0\\.1:([0-9]+)\n"
                                                    "control: token file (.*)\n")))
      << e.out;
  const fs::path token = m[2].str();
  EXPECT_EQ(token, root / "run" / "quorvex" / ("control-" + m[1].str() + ".token"));
  EXPECT_FALSE(fs::exists(token)) << "the token file outlived the run";

  const fs::path logs = root / "home" / ".local" / "share" / "quorvex" / "logs";
  const std::string log = read(logs / qv_app::logging::file_name(std::chrono::system_clock::now()));
  const std::string v(qv_base::kVersion);
  // In the order they must appear in the log. The space before INFO pads the level to the width of
  // ERROR.
  const std::string lines[] = {
      " INFO quorvex: Quorvex " + v + " starting\n",
      "ERROR quorvex: invalid sign-in server http://sso.example.com: ",
      "code=\"auth.invalid-issuer\" source=\"auth\"\n",
      " INFO quorvex: sign-in server: http://sso.example.com\n",
      " INFO quorvex: control bridge listening on 127.0.0.1:",
      "ERROR quorvex: Quorvex ended with an error: ",
  };
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = log.find(l, at);
    ASSERT_NE(found, std::string::npos) << l << "\n" << log;
    // The next search starts at this match, not at the top, so a text found only earlier in the
    // log fails the test.
    at = found;
  }
  EXPECT_EQ(log.find("0.2.0-alpha.16"), std::string::npos);
  // No escape byte: the log file must be free of terminal colour codes.
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
