#pragma once
// CommandSpec: the static description and entry point of one module
// command (id, label and documentation keys, parameter schema, run
// function), and SpecCommand, a CommandSpec bound to its parameters.
#include <string_view>
#include <utility>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"

namespace qv_module_api {

using qv_command::CommandError;
using qv_command::CommandResult;

// The new state and the command's own JSON report.
using RunOutput = std::pair<qv_case::CaseState, qv_json::Value>;
// A fresh JSON Schema (draft 2020-12) of the parameters on every call;
// build it with qv_module_api/schema.hpp.
using SchemaFn = qv_json::Value (*)();
// Must be safe to call from several threads at once; never changes `state`.
using RunFn = CommandResult<RunOutput> (*)(const qv_case::CaseState& state, const qv_json::Value& params,
                                           const qv_jobs::JobCtx& ctx);

// A plain value: static texts and function pointers, freely copied.
struct CommandSpec {
  std::string_view id;         // "aligners.demo"
  std::string_view label_key;  // "aligners-cmd-demo-generate"
  std::string_view doc_key;    // by convention label_key + "-doc"
  SchemaFn schema = nullptr;   // schema() builds the schema
  RunFn run = nullptr;

  // Exactly what `run` returns.
  CommandResult<RunOutput> execute(const qv_case::CaseState& state, const qv_json::Value& params,
                                   const qv_jobs::JobCtx& ctx) const {
    return run(state, params, ctx);
  }
};

// A CommandSpec with its parameters, run as a Command: the output is dropped and
// the parameters are only read, so apply may run again.
class SpecCommand final : public qv_command::Command {
 public:
  SpecCommand(CommandSpec spec, qv_json::Value params) : params_(std::move(params)), spec_(spec) {}
  std::string_view id() const override { return spec_.id; }
  std::string_view label_key() const override { return spec_.label_key; }
  CommandResult<qv_case::CaseState> apply(const qv_case::CaseState& state, const qv_jobs::JobCtx& ctx) const override;

  const qv_json::Value& params() const { return params_; }
  const CommandSpec& spec() const { return spec_; }

 private:
  qv_json::Value params_;
  CommandSpec spec_;
};

// Whether the id's last dotted part (the whole id without a dot) is exactly
// "import-scans": the one command the hosts handle themselves.
bool is_import_scans_command(std::string_view id);

}  // namespace qv_module_api
