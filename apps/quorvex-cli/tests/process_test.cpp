// The program as a process: exit statuses, what goes to which stream, and
// a reader that closes the pipe early.
#include <gtest/gtest.h>

#include "qv_base/version.hpp"
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_cli.hpp"

extern char** environ;

namespace {

using cli_test::drain;
using cli_test::Ran;

// Runs quorvex-cli with the arguments; standard input is an open pipe that
// is never written (a program that reads it would hang). With
// `close_early` the reader of standard output closes it at once.
Ran spawn(const std::vector<std::string>& args, bool close_early = false, const std::vector<std::string>& extra_env = {},
          const char* stdout_file = nullptr) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (stdout_file) posix_spawn_file_actions_addopen(&fa, 1, stdout_file, O_WRONLY, 0);
  else posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // With no reader left at all, the first write meets a broken pipe.
  if (close_early) ::close(out[0]);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    if (!(close_early && fd == out[0])) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<std::string> argv_s = {QV_CLI_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = {"LANG=C", "LANGUAGE=en", "LC_ALL=C", "PATH=/usr/bin:/bin"};
  for (const std::string& e : extra_env)  // replaces a default of the same name
    std::erase_if(env_s, [&](const std::string& d) { return d.substr(0, d.find('=')) == e.substr(0, e.find('=')); });
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, QV_CLI_BINARY, &fa, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Ran r;
  if (!close_early) r.out = drain(out[0]);
  r.err = drain(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (!close_early) ::close(out[0]);
  ::close(err[0]);
  ::close(in[1]);
  return r;
}

TEST(Process, StatusesAndStreams) {
  Ran help = spawn({});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("quorvex-cli works on Quorvex projects")) << help.out;
  EXPECT_EQ(help.err, "");

  Ran bad = spawn({"render", "--role", "Upper"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("error: ")) << bad.err;

  Ran unknown = spawn({"describe", "no.such.command"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "error: unknown command no.such.command\n");

  // Fails at once, without waiting for standard input.
  Ran connect = spawn({"mcp", "--connect", "7300"});
  EXPECT_EQ(connect.status, 1);
  EXPECT_EQ(connect.out, "");
  EXPECT_EQ(connect.err,
            "error: cannot reach the app at 127.0.0.1:7300: no folder for the control token; set QV_CONTROL_TOKEN_FILE\n");

  Ran version = spawn({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorvex-cli " + std::string(qv_base::kVersion) + "\n");
}

TEST(Process, UpdateReachesTheUpdateAddress) {
  // A closed loopback port: the check fails at once, offline.
  Ran check = spawn({"update", "--check"}, false, {"QV_UPDATE_URL=http://127.0.0.1:1/update.json"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_TRUE(check.err.starts_with("error: cannot reach the Quorvex website: ")) << check.err;
}

TEST(Process, AppAndLicence) {
  char tmpl[] = "/tmp/qv-cli-app-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string app = dir + "/quorvex";
  FILE* f = std::fopen(app.c_str(), "w");
  std::fputs("#!/bin/sh\nexit 0\n", f);
  std::fclose(f);
  ::chmod(app.c_str(), 0755);
  Ran found = spawn({"app", "--print-path"}, false, {"PATH=.:" + dir});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "{\n  \"path\": \"" + app + "\"\n}\n");
  Ran missing = spawn({"app", "--", "--control", "7300"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: cannot find the Quorvex app (quorvex) next to quorvex-cli or on PATH\n");
  ::unlink(app.c_str());
  ::rmdir(dir.c_str());

  Ran licence = spawn({"licence"});
  EXPECT_EQ(licence.status, 0);
  EXPECT_NE(licence.out.find("\n---\n\n"), std::string::npos);
  EXPECT_TRUE(licence.out.ends_with("\n"));
  Ran notices = spawn({"licence", "--third-party"});
  EXPECT_EQ(notices.status, 0);
  EXPECT_TRUE(notices.out.starts_with("Open-source components of Quorvex\n")) << notices.out;
}

// Output that cannot be written (a full disk) is a failure, not a success.
TEST(Process, AFailedOutputWriteFails) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"info"}, {"commands"}, {"--help"}, {"licence"}, {"licence", "--third-party"}}) {
    Ran r = spawn(args, false, {}, "/dev/full");
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, "error: cannot write the output: No space left on device\n") << args.back();
  }
}

TEST(Process, AClosedPipeKeepsTheStatus) {
  for (int i = 0; i < 3; ++i) {
    Ran r = spawn({"commands", "--json"}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
