#pragma once
// The bridge's method table and the rules that hold for every command it
// runs, apart from the window: the catalogue lookup, the waiting rule (no
// project being opened, no job of the open workspace running), the batch,
// and the answer once the workspace's jobs have ended. What a command does
// to the application is the host's.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_command/command.hpp"
#include "qv_control/outcome.hpp"
#include "qv_control/server.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qv_control {

// One command of the catalogue and who owns it: "session", the module's id
// or "app".
struct Entry {
  std::string source;
  qv_module_api::CommandSpec spec;
};

// The application as the method table sees it; everything on the UI thread.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual std::string version() const = 0;
  // The catalogue, assembled anew.
  virtual std::vector<Entry> specs() = 0;
  // A project open job runs.
  virtual bool opening() = 0;
  virtual bool has_workspace() = 0;
  // Polls the open workspace once; true while any of its jobs runs (false
  // without a workspace).
  virtual bool jobs_left() = 0;
  // The routes taken before the waiting rule (scanner, print, window
  // screenshot); nothing for every other id.
  virtual std::optional<Outcome> route(std::string_view id, const Value& params) = 0;
  // Runs a command once the waiting rule holds.
  virtual Outcome start(std::string_view id, const Value& params, const Entry& entry) = 0;
  virtual Result inspect(const std::optional<std::string>& path) = 0;
  virtual Result render(const Value& params) = 0;
};

class Methods final : public Dispatcher {
 public:
  explicit Methods(BridgeHost& host) : host_(host) {}
  Outcome handle(std::string_view method, const Value& params) override;

  Outcome execute(std::string_view id, const Value& params);
  std::expected<Entry, RpcError> find(std::string_view id);
  Value list();
  Result describe(const Value& params);
  // Answers `finish` once the workspace has no job left; "the workspace was
  // closed" when it went away meanwhile.
  Later after_jobs(std::function<Result()> finish);

 private:
  BridgeHost& host_;
};

// An optional member: nothing when absent or null, else its value, or
// "parameter `{}` must be a string" / "... a boolean" (-32602).
std::expected<std::optional<std::string>, RpcError> opt_str_param(const Value& params, std::string_view name);
std::expected<std::optional<bool>, RpcError> opt_bool_param(const Value& params, std::string_view name);
// "missing string parameter `{}`" unless the member is a string.
std::expected<std::string, RpcError> str_param(const Value& params, std::string_view name);

// The run function of the window commands' catalogue entries: only the
// bridge runs them, so a direct call is refused.
qv_command::CommandResult<qv_module_api::RunOutput> run_by_the_app(const qv_case::CaseState& state,
                                                                   const qv_json::Value& params,
                                                                   const qv_jobs::JobCtx& ctx);

// "{id}: {text}".
RpcError prefixed(std::string_view id, std::string_view text, int64_t code = kHostError);

}  // namespace qv_control
