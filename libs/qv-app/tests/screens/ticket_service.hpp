#pragma once
// The stand-in ticket service (ticket_server.py) over HTTPS on loopback,
// started once per test process with a certificate authority that openssl
// makes for this run; the client trusts that authority only.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "qv_json/json.hpp"

extern char** environ;

namespace qv_app::screens::testing {

inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline int run_quiet(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class TicketService {
 public:
  static TicketService& get() {
    static TicketService s;
    return s;
  }
  bool ready() const { return port_ > 0; }
  const std::string& why() const { return why_; }
  // The base address whose tickets get `answer`.
  std::string base(const std::string& answer) const {
    return "https://localhost:" + std::to_string(port_) + "/" + answer;
  }
  std::filesystem::path ca() const { return dir_.path() / "ca.pem"; }
  // The logged requests to `answer`'s base.
  std::vector<qv_json::Value> requests(const std::string& answer) const {
    std::vector<qv_json::Value> out;
    std::ifstream in(dir_.path() / "requests.log");
    std::string line;
    while (std::getline(in, line))
      if (auto v = qv_json::parse(line); v && (*v)["path"].get<std::string>().starts_with("/" + answer + "/"))
        out.push_back(*v);
    return out;
  }
  ~TicketService() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }

 private:
  TicketService() {
    const std::string d = dir_.path().string();
    std::ofstream(dir_.path() / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/ca.key", "-out", d + "/ca.pem", "-days", "1", "-subj", "/CN=qv-app-test-ca", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", d + "/server.pem", "-days", "1", "-extfile", d + "/ext.cnf"},
    };
    for (const auto& s : steps)
      if (run_quiet(s) != 0) {
        why_ = "openssl failed";
        return;
      }
    pid_ = spawn({"/usr/bin/python3", QV_TICKET_SERVER, d + "/server.pem", d + "/server.key", d + "/port",
                  d + "/requests.log"});
    if (pid_ < 0) {
      why_ = "python3 did not start";
      return;
    }
    eventually([&] {
      std::ifstream in(dir_.path() / "port");
      return static_cast<bool>(in >> port_);
    });
    if (port_ == 0) why_ = "the server did not start";
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

}  // namespace qv_app::screens::testing
