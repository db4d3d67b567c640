#include "qv_app/screens/support.hpp"

#include <cstdio>
#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include "qv_base/version.hpp"
#include "qv_diagnostics/sanitize/sanitize.hpp"

namespace qv_app::screens {

const std::array<DocLink, 7> kDocLinks{{
    {"\uE0E6", "doc-getting-started", "doc-getting-started-desc", "/getting-started"},
    {"\uE9CC", "doc-aligners-guide", "doc-aligners-guide-desc", "/aligners"},
    {"\uE434", "doc-staging", "doc-staging-desc", "/aligners/staging"},
    {"\uE3DC", "doc-printing", "doc-printing-desc", "/printing"},
    {"\uE2D8", "doc-shortcuts", "doc-shortcuts-desc", "/shortcuts"},
    {"\uE344", "doc-release-notes", "doc-release-notes-desc", "/releases"},
    {"\uE3D2", "doc-videos", "doc-videos-desc", "/videos"},
}};

const std::array<TicketCategory, 5> kTicketCategories{{
    {"aligners-staging", "category-aligners-staging"},
    {"aligners-segmentation", "category-aligners-segmentation"},
    {"aligners-export", "category-aligners-export"},
    {"installation", "category-installation"},
    {"other", "category-other"},
}};

void TicketChannel::send(support_client::TicketOutcome outcome) {
  std::lock_guard g(lock_);
  outcome_ = std::move(outcome);
  closed_ = true;
}

void TicketChannel::close() {
  std::lock_guard g(lock_);
  closed_ = true;
}

TicketChannel::Taken TicketChannel::try_take() {
  std::lock_guard g(lock_);
  return {std::exchange(outcome_, std::nullopt), closed_};
}

support_client::Ticket SupportState::ticket(std::string_view diagnostics) const {
  namespace san = qv_diagnostics::sanitize;
  support_client::Ticket t;
  t.subject = std::string(san::trim(subject));
  t.category = std::string(kTicketCategories[std::min(category, kTicketCategories.size() - 1)].key);
  t.description = std::string(san::trim(description));
  if (attach()) t.diagnostics = std::string(diagnostics);
  t.app_version = std::string(qv_base::kVersion);
  return t;
}

bool SupportState::poll_ticket() {
  if (!sending) return false;
  auto taken = sending->try_take();
  if (taken.outcome) {
    using namespace support_client::outcome;
    if (auto* f = std::get_if<Failed>(&*taken.outcome)) spdlog::warn("ticket not sent: {}", f->message);
    if (std::holds_alternative<Sent>(*taken.outcome)) {
      subject.clear();
      description.clear();
      attachments.clear();
      attempted = false;
    }
    outcome = std::move(taken.outcome);
    sending.reset();
    return true;
  }
  if (taken.closed) {
    sending.reset();
    return true;
  }
  return false;
}

std::string kilobytes(size_t bytes) {
  return fmt::format("{:.1f} KB", static_cast<float>(bytes) / 1024.0f);
}

}  // namespace qv_app::screens
