#pragma once
// The two commands the bridge hands to the workspace so that its work runs
// as a job and lands as an undoable version like any other: a catalogue
// command that is not a menu leaf, keeping its JSON output for the answer,
// and the patient code of a new project.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "qv_command/command.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qv_app::control {

// Filled on the job thread, taken on the UI thread.
class ResultSlot {
 public:
  using Content = std::variant<std::monostate, qv_json::Value, std::string>;  // nothing, output, error text
  void put(Content c);
  Content take();

 private:
  std::mutex mu_;
  Content content_;
};

class Capturing final : public qv_command::Command {
 public:
  Capturing(qv_module_api::CommandSpec spec, qv_json::Value params, std::shared_ptr<ResultSlot> slot)
      : spec_(spec), params_(std::move(params)), slot_(std::move(slot)) {}
  std::string_view id() const override { return spec_.id; }
  std::string_view label_key() const override { return spec_.label_key; }
  qv_command::CommandResult<qv_case::CaseState> apply(const qv_case::CaseState& state,
                                                      const qv_jobs::JobCtx& ctx) const override;

 private:
  qv_module_api::CommandSpec spec_;
  qv_json::Value params_;
  std::shared_ptr<ResultSlot> slot_;
};

class SetPatientCode final : public qv_command::Command {
 public:
  explicit SetPatientCode(std::string code) : code_(std::move(code)) {}
  std::string_view id() const override { return "project.new"; }
  std::string_view label_key() const override { return "session-cmd-project-new"; }
  qv_command::CommandResult<qv_case::CaseState> apply(const qv_case::CaseState& state,
                                                      const qv_jobs::JobCtx& ctx) const override;

 private:
  std::string code_;
};

}  // namespace qv_app::control
