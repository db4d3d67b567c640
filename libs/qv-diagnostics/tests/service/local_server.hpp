#pragma once
// The local HTTPS server of the sender tests (tests/service/https_server.py),
// started once per test process with a certificate authority made for this
// run by openssl; the client trusts that authority only.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../spawn.hpp"
#include "../temp_dir.hpp"
#include "qv_diagnostics/service/send.hpp"
#include "qv_json/json.hpp"

namespace qv_diagnostics::testing {

class LocalServer {
 public:
  static LocalServer& get() {
    static LocalServer s;
    return s;
  }
  bool ready() const { return port_ > 0; }
  const std::string& why() const { return why_; }
  std::string url(const std::string& replies) const {
    return "https://localhost:" + std::to_string(port_) + "/r/" + replies + "/" + std::to_string(path_seq_++);
  }
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::shared_ptr<send::Client> client() const { return std::make_shared<send::Client>(ca()); }
  // The logged requests whose path begins with `url`'s path.
  std::vector<qv_json::Value> requests(const std::string& url) const {
    const std::string path = url.substr(url.find('/', 8));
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

  ~LocalServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }

 private:
  LocalServer() {
    const auto d = dir_.string();
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/ca.key", "-out", d + "/ca.pem", "-days", "1", "-subj", "/CN=qv-diagnostics-test-ca", "-addext",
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
    pid_ = spawn({"python3", QV_HTTPS_SERVER, d + "/server.pem", d + "/server.key", d + "/port",
                  d + "/requests.log"});
    if (pid_ < 0) {
      why_ = "python3 did not start";
      return;
    }
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(dir_ / "port");
      if (!(in >> port_)) {
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (port_ == 0) why_ = "the server did not start";
  }

  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
  mutable int path_seq_ = 0;
};

}  // namespace qv_diagnostics::testing
