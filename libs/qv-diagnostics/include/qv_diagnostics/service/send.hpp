#pragma once
// One upload request: POST of a report body over HTTPS (http only to this
// computer), 20 s in all, redirects never followed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv_diagnostics::send {

struct Accepted {
  uint64_t accepted = 0;
  uint64_t duplicates = 0;
};
struct Refused {
  uint16_t status = 0;
};
struct Failed {
  std::string message;
  std::optional<std::chrono::seconds> retry_after;
};
using SendOutcome = std::variant<Accepted, Refused, Failed>;

class Client {
 public:
  // Trusts the system's certificate authorities.
  Client() = default;
  // Trusts only the authorities of this PEM file.
  explicit Client(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)) {}
  virtual ~Client() = default;

  virtual SendOutcome post(const std::string& address, const std::string& body) const;

 private:
  std::optional<std::filesystem::path> ca_file_;
};

// The delay of a "Retry-After" value in whole seconds ("+120" too); none
// for an HTTP date or anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

}  // namespace qv_diagnostics::send
