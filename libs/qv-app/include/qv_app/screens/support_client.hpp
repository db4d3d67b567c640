#pragma once
// Sends one support ticket to the ticket service under the sign-in
// server's address and forms the e-mail link offered as the fall-back.
// Stateless: each `submit` makes its own connection.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv_app::screens::support_client {

struct Ticket {
  std::string subject;
  std::string category;
  std::string description;
  std::optional<std::string> diagnostics;
  std::string app_version;
  bool operator==(const Ticket&) const = default;
};

namespace outcome {
struct Sent {
  std::optional<std::string> id;
  bool operator==(const Sent&) const = default;
};
struct Unavailable {
  bool operator==(const Unavailable&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace outcome
using TicketOutcome = std::variant<outcome::Sent, outcome::Unavailable, outcome::Failed>;

inline constexpr std::string_view kSupportEmail = "support@quorvex.app";
inline constexpr size_t kMaxAnswerBytes = 1048576;

// Trusted roots in place of the system's (a test CA) and the time limit.
struct Options {
  std::filesystem::path ca_file;
  std::chrono::milliseconds timeout{20000};
};

std::string endpoint(std::string_view base);
// The ticket as compact JSON, members in their fixed order.
std::string body(const Ticket& ticket);
// Blocks up to the time limit. `base` is the sign-in client's normalised
// issuer; no redirects are followed and the answer is capped at 1 MiB.
TicketOutcome submit(std::string_view base, const std::optional<std::string>& token, const Ticket& ticket,
                     const Options& options = {});
std::string mailto(const Ticket& ticket);

}  // namespace qv_app::screens::support_client
