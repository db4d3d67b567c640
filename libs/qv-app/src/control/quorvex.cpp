/*
 * Carries the control commands' calls over to the running app. Short calls pass straight to app_
 * and return its answer. Longer work is started by one call and then asked about through a
 * Pending, which is empty while the work goes on and otherwise holds a value or an error text. The
 * two update jobs live in the app and their polls go through from_poll; diagnostics_send has its
 * own thread and returns the function to poll.
 */
#include "qv_app/control/quorvex.hpp"

#include <pthread.h>

#include <mutex>
#include <thread>

#include "qv_app/app/app.hpp"
#include "qv_app/control/save.hpp"
#include "qv_base/version.hpp"
#include "qv_diagnostics/commands/commands.hpp"

namespace qv_app::control {
namespace {

// Still running becomes an empty Pending, a string becomes the error, and what is left must be the
// JSON value. The two tests come first because std::get throws when another alternative is held.
Pending from_poll(update::AgentPoll p) {
  if (std::holds_alternative<update::Pending>(p)) return std::nullopt;
  if (auto* e = std::get_if<std::string>(&p)) return std::expected<Value, std::string>(std::unexpected(*e));
  return std::expected<Value, std::string>(std::get<qv_json::Value>(std::move(p)));
}

}  // namespace

std::string QuorvexLink::version() const { return std::string(qv_base::kVersion); }

Screen QuorvexLink::screen() const { return static_cast<Screen>(static_cast<uint8_t>(app_.screen)); }

Workspace* QuorvexLink::workspace() { return app_.workspace.get(); }

const qv_module_api::ModuleRegistry& QuorvexLink::registry() const { return app_.modules; }

bool QuorvexLink::opening() const { return app_.open_job.has_value(); }

void QuorvexLink::open_project(const std::filesystem::path& path) { app_.open_project(path); }

bool QuorvexLink::new_workspace(std::string_view module) {
  // Success needs all three: the app accepted the module, a workspace exists and its screen is
  // showing.
  return app_.new_workspace(module) && app_.workspace && app_.screen == QuorvexApp::Screen::Workspace;
}

void QuorvexLink::save_workspace(const std::filesystem::path& path) {
  if (app_.workspace) save_in_background(*app_.workspace, path, qv_project::AppInfo{std::string(qv_base::kVersion), ""});
}

void QuorvexLink::remember_panel_widths(float menu, float inspector) { app_.remember_panel_widths(menu, inspector); }

Value QuorvexLink::settings_summary() { return app_.settings_summary(); }

void QuorvexLink::set_advanced(bool on) { app_.set_advanced(on); }

Value QuorvexLink::diagnostics_status() {
  if (!app_.diagnostics) {
    // Without the service: what the settings hold, nothing queued.
    const auto& st = app_.settings;
    // An unset choice or id is written as null, so a reader can tell unset from off.
    return Value{{"enabled", st.diagnostics ? Value(*st.diagnostics) : Value(nullptr)},
                 {"endpoint", nullptr},
                 {"install_id", st.install_id ? Value(*st.install_id) : Value(nullptr)},
                 {"pending", 0}};
  }
  return qv_diagnostics::commands::status_json(*app_.diagnostics, app_.settings.consent().second);
}

Value QuorvexLink::diagnostics_preview() {
  if (!app_.diagnostics) return Value{{"enabled", false}, {"pending", 0}, {"report", nullptr}};
  return app_.diagnostics->preview();
}

void QuorvexLink::set_diagnostics(bool on) { app_.set_diagnostics(on); }

std::expected<std::function<Pending()>, std::string> QuorvexLink::diagnostics_send() {
  // Whatever the consent: the flush itself refuses when it is off.
  if (!app_.diagnostics) return std::unexpected(std::string("diagnostics are off in this app"));
  struct Channel {
    std::mutex mu;
    Pending result;
    // Kept apart from result because a send can end with an empty result, which the poll must
    // report as an error instead of waiting on.
    bool ended = false;
  };
  auto ch = std::make_shared<Channel>();
  try {
    // The thread holds a share of the channel and its own copy of the diagnostics object, so it
    // needs neither this link nor app_ once it has started.
    std::thread([ch, d = *app_.diagnostics]() mutable {
      pthread_setname_np(pthread_self(), "qv-control-send");
      auto r = qv_diagnostics::commands::send_result(d.flush());
      std::lock_guard lock(ch->mu);
      ch->result = std::move(r);
      ch->ended = true;
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::function<Pending()>([ch]() -> Pending {
    std::lock_guard lock(ch->mu);
    if (!ch->ended) return std::nullopt;
    if (!ch->result) return std::expected<Value, std::string>(std::unexpected(std::string("the send stopped")));
    // Returned as a copy, so a later poll gets the same answer.
    return ch->result;
  });
}

std::expected<void, std::string> QuorvexLink::update_check() {
  if (auto e = app_.agent_update_check()) return std::unexpected(*e);
  return {};
}

Pending QuorvexLink::update_check_poll() { return from_poll(app_.agent_update_check_poll()); }

std::expected<void, std::string> QuorvexLink::update_apply(bool restart) {
  if (auto e = app_.agent_update_apply(restart)) return std::unexpected(*e);
  return {};
}

Pending QuorvexLink::update_apply_poll() { return from_poll(app_.agent_update_apply_poll()); }

}  // namespace qv_app::control
