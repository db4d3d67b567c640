#pragma once
// Loopback HTTPS stand-ins for tests: a python script serving on a port it
// writes to a file, with a certificate authority made for this run by
// openssl; the client trusts that authority only. The sender tests' server
// (local_server.hpp) and other libraries' stand-ins are started with it.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../spawn.hpp"
#include "../temp_dir.hpp"
#include "qv_json/json.hpp"

namespace qv_diagnostics::testing {

// Runs `script CERT KEY PORT_FILE LOG_FILE`; the script logs each request
// as one JSON line with at least its "path".
class HttpsStandIn {
 public:
  HttpsStandIn(const std::string& script, const std::string& ca_name) {
    const auto d = dir_.string();
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/ca.key", "-out", d + "/ca.pem", "-days", "1", "-subj", "/CN=" + ca_name, "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", d + "/server.pem", "-days", "1", "-extfile", d + "/ext.cnf"},
    };
    for (const auto& s : steps)
      if (run(s) != 0) {
        why_ = "openssl failed";
        return;
      }
    pid_ = spawn({"python3", script, d + "/server.pem", d + "/server.key", d + "/port", d + "/requests.log"});
    if (pid_ < 0) {
      why_ = "python3 did not start";
      return;
    }
    // Generous: openssl and python start slowly on a loaded sanitised run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0 && std::chrono::steady_clock::now() < until) {
      std::ifstream in(dir_ / "port");
      if (!(in >> port_)) {
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (port_ == 0) why_ = "the server did not start";
  }
  ~HttpsStandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  bool ready() const { return port_ > 0; }
  const std::string& why() const { return why_; }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  // The logged requests whose path is `path` or lies below it.
  std::vector<qv_json::Value> requests(const std::string& path) const {
    std::vector<qv_json::Value> out;
    std::ifstream in(dir_ / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
      auto v = qv_json::parse(line);
      if (!v) continue;
      const std::string got = (*v)["path"].get<std::string>();
      if (got == path || got.starts_with(path + "/")) out.push_back(*v);
    }
    return out;
  }

 private:
  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

}  // namespace qv_diagnostics::testing
