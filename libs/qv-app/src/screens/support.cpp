/*
 * Holds the logic of the support screen: the help links and their search, the ticket form, and the
 * sending of a ticket in the background. send_ticket() checks the form, copies it into a ticket
 * and starts a thread that submits it. The answer comes back through a TicketChannel shared by the
 * thread and the form, and poll_ticket() has to be called repeatedly to collect it. While
 * SupportState::sending is set, no second ticket can start.
 */
#include "qv_app/screens/support.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include "qv_app/app/create_job.hpp"
#include "qv_base/version.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_diagnostics/sanitize/sanitize.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens {

// matching_docs() returns positions in this table, so its results are valid only as indexes into
// it.
const std::array<DocLink, 7> kDocLinks{{
    {"\uE0E6", "doc-getting-started", "doc-getting-started-desc", "/getting-started"},
    {"\uE9CC", "doc-aligners-guide", "doc-aligners-guide-desc", "/aligners"},
    {"\uE434", "doc-staging", "doc-staging-desc", "/aligners/staging"},
    {"\uE3DC", "doc-printing", "doc-printing-desc", "/printing"},
    {"\uE2D8", "doc-shortcuts", "doc-shortcuts-desc", "/shortcuts"},
    {"\uE344", "doc-release-notes", "doc-release-notes-desc", "/releases"},
    {"\uE3D2", "doc-videos", "doc-videos-desc", "/videos"},
}};

// The form stores a position in this table, while the ticket carries the key text. Reordering
// changes what a stored position means.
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
  // The exchange hands the outcome out once and leaves the channel empty. Both values are read
  // under one lock, so a closed channel without an outcome means none will follow.
  return {std::exchange(outcome_, std::nullopt), closed_};
}

support_client::Ticket SupportState::ticket(std::string_view diagnostics) const {
  namespace san = qv_diagnostics::sanitize;
  support_client::Ticket t;
  t.subject = std::string(san::trim(subject));
  // A position past the end falls back to the last entry: 9 becomes 4, which is "other".
  t.category = std::string(kTicketCategories[std::min(category, kTicketCategories.size() - 1)].key);
  t.description = std::string(san::trim(description));
  if (attach()) t.diagnostics = std::string(diagnostics);
  t.app_version = std::string(qv_base::kVersion);
  return t;
}

// Adds files up to the limit and returns how many different ones found no room. Files already
// attached are skipped and not counted. With a full list, a batch of a, b, a returns 2.
size_t SupportState::attach(std::span<const std::filesystem::path> files) {
  size_t left_out = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (std::find(attachments.begin(), attachments.end(), f) != attachments.end()) continue;
    if (attachments.size() >= kMaxAttachments) {
      // A file given twice in one batch is counted once.
      if (std::find(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i), f) ==
          files.begin() + static_cast<std::ptrdiff_t>(i))
        ++left_out;
      continue;
    }
    attachments.push_back(f);
  }
  return left_out;
}

std::string attachments_left_out_text(size_t count) {
  // "n" is the number to print, while "count" picks the singular or plural wording.
  return qv_i18n::tr_args("support-attachments-limit",
                          {{"n", std::to_string(count)},
                           {"count", count == 1 ? "one" : "other"},
                           {"max", std::to_string(SupportState::kMaxAttachments)}});
}

bool SupportState::poll_ticket() {
  if (!sending) return false;
  auto taken = sending->try_take();
  // The outcome is looked at before the closed flag, because a finished thread leaves both set;
  // testing closed first would lose the answer.
  if (taken.outcome) {
    using namespace support_client::outcome;
    if (auto* f = std::get_if<Failed>(&*taken.outcome))
      qv_diagnostics::layer::log(spdlog::level::warn, "qv_app::screens::support", "ticket not sent: " + f->message);
    // The form is emptied only after a ticket was sent. Any other outcome keeps the text so that
    // the user can try again.
    if (std::holds_alternative<Sent>(*taken.outcome)) {
      subject.clear();
      description.clear();
      attachments.clear();
      attempted = false;
    }
    // Moved last, since f above points into taken.outcome.
    outcome = std::move(taken.outcome);
    sending.reset();
    return true;
  }
  // The thread ended without an answer. Dropping the channel lets the form send again, and outcome
  // stays empty.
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

namespace qv_app::screens {

bool send_ticket(SupportState& s, std::string_view diagnostics, TicketRoute route) {
  namespace san = qv_diagnostics::sanitize;
  // Set even when the ticket is refused below, and cleared by poll_ticket() once one was sent.
  s.attempted = true;
  if (san::trim(s.subject).empty() || san::trim(s.description).empty()) return false;
  if (s.sending) return false;
  // The thread works on this copy and never touches SupportState, so the form can be edited while
  // it runs.
  auto ticket = s.ticket(diagnostics);
  auto channel = std::make_shared<TicketChannel>();
  // start is a copy of its own, which is why route can be moved into the closure in the same call.
  auto start = route.start ? route.start : decltype(route.start)([](const char* name, std::function<void()> body) {
    return create_job::start_thread(name, std::move(body)).has_value();
  });
  // Closes the channel however the thread ends, so the form never waits for
  // an answer that cannot come.
  struct Closer {
    std::shared_ptr<TicketChannel> c;
    ~Closer() {
      if (c) c->close();
    }
  };
  const bool ok = start("qv-support-ticket", [channel, ticket = std::move(ticket), route = std::move(route)] {
    Closer closer{channel};
    support_client::TicketOutcome out;
    if (!route.base) {
      out = support_client::outcome::Failed{"no sign-in server is configured"};
    } else {
      const std::optional<std::string> token = route.token ? route.token() : std::nullopt;
      out = support_client::submit(*route.base, token, ticket, route.options);
    }
    channel->send(std::move(out));
    // Waking comes after send(), so a poll made in response finds the outcome.
    if (route.wake) route.wake();
  });
  if (!ok) return false;
  s.outcome.reset();
  // The thread may already have finished here; its outcome waits in the channel until the next
  // poll.
  s.sending = channel;
  return true;
}

std::vector<size_t> matching_docs(std::string_view query) {
  namespace san = qv_diagnostics::sanitize;
  const std::string q = san::to_lower(san::trim(query));
  std::vector<size_t> out;
  for (size_t i = 0; i < kDocLinks.size(); ++i) {
    // An empty query matches all entries. Otherwise the query is looked for, ignoring case, in the
    // translated title and description, so results depend on the current language.
    if (q.empty() || san::to_lower(qv_i18n::tr(kDocLinks[i].title_key)).find(q) != std::string::npos ||
        san::to_lower(qv_i18n::tr(kDocLinks[i].desc_key)).find(q) != std::string::npos)
      out.push_back(i);
  }
  return out;
}

SupportColumns columns(float w, float h) {
  SupportColumns c;
  // For 1600 by 900 the columns are 416, 432 and 704 wide (1600 - 416 - 432 - 48) and 892 high.
  // The minimums for the ticket column and the height can exceed the space given.
  c.docs = std::min(0.26f * w, 440.0f);
  c.side = std::min(0.27f * w, 460.0f);
  c.ticket = std::max(w - c.docs - c.side - 48.0f, 420.0f);
  c.height = std::max(h - 8.0f, 720.0f);
  return c;
}

std::string bundle_file_name(const std::tm& t) {
  char buf[32];
  // The pattern gives 13 characters for a four-digit year, well within the buffer.
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M", &t);
  return fmt::format("quorvex-diagnostics-{}.zip", buf);
}

std::string copy_text(const support_client::Ticket& t, std::string_view system) {
  return fmt::format("{}\n\n{}\n\n{}", t.subject, t.description, system);
}

}  // namespace qv_app::screens
