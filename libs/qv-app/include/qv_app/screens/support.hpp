#pragma once
// The Support screen's state: the manual search, the diagnostics preview
// and the ticket form with the ticket in flight and its outcome.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_app/screens/support_client.hpp"

namespace qv_app::screens {

struct DocLink {
  std::string_view icon;
  std::string_view title_key;
  std::string_view desc_key;
  std::string_view path;  // under the documentation site
};
inline constexpr std::string_view kDocsBase = "https://docs.quorvex.app";
extern const std::array<DocLink, 7> kDocLinks;

struct TicketCategory {
  std::string_view key;
  std::string_view label_key;
};
extern const std::array<TicketCategory, 5> kTicketCategories;

// The one-shot answer of a ticket thread: an outcome, or closed without one.
class TicketChannel {
 public:
  void send(support_client::TicketOutcome outcome);
  void close();
  struct Taken {
    std::optional<support_client::TicketOutcome> outcome;
    bool closed = false;
  };
  Taken try_take();

 private:
  std::mutex lock_;
  std::optional<support_client::TicketOutcome> outcome_;
  bool closed_ = false;
};

struct SupportState {
  std::string search;
  std::optional<std::string> diagnostics_preview;

  std::string subject;
  size_t category = 0;
  std::string description;
  std::optional<bool> attach_diagnostics;  // unset counts as on
  bool show_preview = false;
  bool attempted = false;
  std::vector<std::filesystem::path> attachments;
  std::shared_ptr<TicketChannel> sending;
  std::optional<support_client::TicketOutcome> outcome;

  bool attach() const { return attach_diagnostics.value_or(true); }
  // Builds the ticket from the form; `diagnostics` is attached when on.
  support_client::Ticket ticket(std::string_view diagnostics) const;
  // One step of the background poll; true when something changed. A
  // failed outcome's message is logged as a warning.
  bool poll_ticket();
};

// "{size} KB" of a text: its byte length over 1024, one decimal.
std::string kilobytes(size_t bytes);

}  // namespace qv_app::screens
