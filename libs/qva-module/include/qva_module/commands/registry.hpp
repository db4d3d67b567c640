#pragma once
// The registry of the module's commands and the common reader of their
// parameters. Every command library publishes its command descriptions as one list; the
// registry concatenates the lists in a fixed order (registry.cpp).
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_command/command.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qva_module::commands {

using qv_command::CommandError;
using qv_command::CommandResult;
using qv_module_api::CommandSpec;

// A new list of one command library's command descriptions, in its fixed order.
using SpecListFn = std::vector<CommandSpec> (*)();

// The lists one after the other, in the order given.
std::vector<CommandSpec> concat(std::span<const SpecListFn> lists);

// Every command description in registry order, built anew on each call.
std::vector<CommandSpec> all();

// The process-wide copy of `all`, built once on first use, read-only after.
const std::vector<CommandSpec>& shared();
// The first command description with exactly this id (bytes compared, no folding).
std::optional<CommandSpec> find(std::string_view id);
bool is_registered(std::string_view id);

// Null gives the record's default without reading; anything else is read
// from a copy with the record's JSON reader, whose failure becomes Invalid
// "parameters: " + its description.
template <class T>
CommandResult<T> parse_params(const qv_json::Value& params) {
  if (params.is_null()) return T{};
  const qv_json::Value copy = params;
  auto r = qv_json::read<T>(copy);
  if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
  return std::move(*r);
}

}  // namespace qva_module::commands
