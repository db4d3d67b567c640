/*
 * Declares the parameter records, JSON mappings, schemas and run functions of two mark commands,
 * plus a distance check between marks. JSON is mapped onto a parameter struct, whose content then
 * goes to the matching run function. That function takes the case as const and returns a RunOutput
 * or an error, so the caller's state is not edited in place.
 */
#pragma once
// Tooth marks by hand: add, move or delete the mark of one tooth.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/state.hpp"

namespace qva_module::manual::seeds {

using qv_command::CommandResult;
using qv_module_api::RunOutput;
using P3 = std::array<double, 3>;

enum class SeedOp : uint8_t { Add, Move, Delete };
// The quoted words are the JSON form, so renaming an enumerator leaves stored or sent parameters
// readable, while changing a word does not.
constexpr auto json_enum(qv_json::Tag<SeedOp>) {
  return qv_json::enumeration<SeedOp>("SeedOp", {{SeedOp::Add, "add"}, {SeedOp::Move, "move"}, {SeedOp::Delete, "delete"}});
}

struct SeedParams {
  SeedOp op = SeedOp::Add;
  // 0 stands for "not given": tooth numbers start at 11.
  uint8_t fdi = 0;
  // Optional so that a missing point stays distinct from the origin (0, 0, 0).
  std::optional<P3> position;
  bool snap_to_scan = false;
  bool operator==(const SeedParams&) const = default;
};
inline auto json_record(qv_json::Tag<SeedParams>) {
  using namespace qv_json;
  using S = SeedParams;
  // {"op": "move", "fdi": 11} gives Move on tooth 11, no position and no snapping.
  return record<S>("SeedParams", field_or("op", &S::op, SeedOp::Add), field_or("fdi", &S::fdi, uint8_t{0}),
                   optional_field("position", &S::position), field_or("snap_to_scan", &S::snap_to_scan, false));
}

struct DeleteSeedParams {
  uint8_t fdi = 0;
  bool operator==(const DeleteSeedParams&) const = default;
};
inline auto json_record(qv_json::Tag<DeleteSeedParams>) {
  using namespace qv_json;
  return record<DeleteSeedParams>("DeleteSeedParams", field_or("fdi", &DeleteSeedParams::fdi, uint8_t{0}));
}

qv_json::Value seed_schema();
qv_json::Value delete_seed_schema();

CommandResult<RunOutput> run_seed(const qv_case::CaseState& state, const SeedParams& p, const qv_jobs::JobCtx& ctx);
CommandResult<RunOutput> run_delete_seed(const qv_case::CaseState& state, uint8_t fdi, const qv_jobs::JobCtx& ctx);

// The "aligners-warn-seeds-close" texts of the marks of other teeth closer
// to `at` than half the mean typical width of the two teeth.
std::vector<std::string> close_marks(const P3& at, std::span<const qva_model::Seed> marks, qv_case::Fdi tooth);

}  // namespace qva_module::manual::seeds
