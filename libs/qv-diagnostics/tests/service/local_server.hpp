#pragma once
// The local HTTPS server of the sender tests (tests/service/https_server.py),
// started once per test process.
#include <memory>
#include <string>
#include <vector>

#include "https_stand_in.hpp"
#include "qv_diagnostics/service/send.hpp"

namespace qv_diagnostics::testing {

// The sender tests' server, once per test process.
class LocalServer {
 public:
  static LocalServer& get() {
    static LocalServer s;
    return s;
  }
  bool ready() const { return server_.ready(); }
  const std::string& why() const { return server_.why(); }
  std::string url(const std::string& replies) const {
    return server_.origin() + "/r/" + replies + "/" + std::to_string(path_seq_++);
  }
  std::filesystem::path ca() const { return server_.ca(); }
  std::shared_ptr<send::Client> client() const { return std::make_shared<send::Client>(ca()); }
  // The logged requests whose path begins with `url`'s path.
  std::vector<qv_json::Value> requests(const std::string& url) const {
    return server_.requests(url.substr(url.find('/', 8)));
  }

 private:
  LocalServer() : server_(QV_HTTPS_SERVER, "qv-diagnostics-test-ca") {}
  HttpsStandIn server_;
  mutable int path_seq_ = 0;
};

}  // namespace qv_diagnostics::testing
