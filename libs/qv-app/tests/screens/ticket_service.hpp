#pragma once
// The stand-in ticket service (ticket_server.py) over HTTPS on loopback,
// started once per test process.
#include <string>
#include <vector>

#include "service/https_stand_in.hpp"

namespace qv_app::screens::testing {

class TicketService {
 public:
  static TicketService& get() {
    static TicketService s;
    return s;
  }
  bool ready() const { return server_.ready(); }
  const std::string& why() const { return server_.why(); }
  // The base address whose tickets get `answer`.
  std::string base(const std::string& answer) const { return server_.origin() + "/" + answer; }
  std::filesystem::path ca() const { return server_.ca(); }
  // The logged requests to `answer`'s base.
  std::vector<qv_json::Value> requests(const std::string& answer) const { return server_.requests("/" + answer); }

 private:
  TicketService() : server_(QV_TICKET_SERVER, "qv-app-test-ca") {}
  qv_diagnostics::testing::HttpsStandIn server_;
};

}  // namespace qv_app::screens::testing
