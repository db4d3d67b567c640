#pragma once
// The Support screen's state: the manual search, the diagnostics preview
// and the ticket form with the ticket in flight and its outcome.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_app/screens/support_client.hpp"
#include "qv_ui/core/types.hpp"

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
  // The search field's widget id as last drawn (Ctrl+K focuses it).
  uint64_t search_field = 0;
  std::optional<std::string> diagnostics_preview;

  std::string subject;
  size_t category = 0;
  // The category drop-down's list is open under this button rectangle.
  std::optional<qv_ui::Rect> category_list;
  std::string description;
  std::optional<bool> attach_diagnostics;  // unset counts as on
  bool show_preview = false;
  bool attempted = false;
  std::vector<std::filesystem::path> attachments;
  // Lists the files not listed yet, at most kMaxAttachments in all; returns
  // how many new files found the list full (the caller tells the user).
  static constexpr size_t kMaxAttachments = 100;
  size_t attach(std::span<const std::filesystem::path> files);
  std::shared_ptr<TicketChannel> sending;
  std::optional<support_client::TicketOutcome> outcome;

  bool attach() const { return attach_diagnostics.value_or(true); }
  // Builds the ticket from the form; `diagnostics` is attached when on.
  support_client::Ticket ticket(std::string_view diagnostics) const;
  // One step of the background poll; true when something changed. A
  // failed outcome's message is logged as a warning.
  bool poll_ticket();
};

// What the Send action needs of the application: the sign-in client's
// normalised issuer (none without a client), the access token (asked on
// the ticket thread; none when not signed in), the repaint request.
struct TicketRoute {
  std::optional<std::string> base;
  std::function<std::optional<std::string>()> token;
  std::function<void()> wake;
  support_client::Options options;
  std::function<bool(const char* name, std::function<void()> body)> start;
};
// The Send action: marks the form attempted, and with both required fields
// filled starts the "qv-support-ticket" thread. False when nothing started.
bool send_ticket(SupportState& state, std::string_view diagnostics, TicketRoute route);

// Indices of the documentation links whose title or description (in the
// current language) contains the trimmed, lower-cased query.
std::vector<size_t> matching_docs(std::string_view query);

struct SupportColumns {
  float docs = 0;
  float ticket = 0;
  float side = 0;
  float height = 0;
};
SupportColumns columns(float width, float height);
// "quorvex-diagnostics-YYYYMMDD-HHMM.zip"
std::string bundle_file_name(const std::tm& local);
// Subject, blank line, description, blank line, system information.
std::string copy_text(const support_client::Ticket& ticket, std::string_view system);

// The notice of `count` files that found the attachment list full.
std::string attachments_left_out_text(size_t count);

// "{size} KB" of a text: its byte length over 1024, one decimal.
std::string kilobytes(size_t bytes);

}  // namespace qv_app::screens
