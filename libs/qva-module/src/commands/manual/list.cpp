/*
 * Adapts the manual editing functions to the common command signature and lists them as commands.
 * Each adapter reads the JSON value into the parameter type of its operation, returns the read
 * error unchanged if that fails, and otherwise calls the operation with the constant case state
 * and the job context. The adapters hold no state and check nothing themselves, so rules about
 * values belong in the readers and the operations. specs() then ties each adapter to its command
 * id, text keys and schema.
 */
#include "../../manual/params.hpp"
#include "qva_module/commands/manual.hpp"
#include "qva_module/manual/adjust.hpp"
#include "qva_module/manual/brush.hpp"
#include "qva_module/manual/numbering.hpp"
#include "qva_module/manual/rebuild.hpp"
#include "qva_module/manual/region.hpp"
#include "qva_module/manual/seeds.hpp"
#include "qva_module/manual/sequence.hpp"

namespace qva_module::commands::manual {

namespace {

namespace m = qva_module::manual;
using qv_json::Value;
using qv_module_api::CommandResult;
using qv_module_api::RunOutput;
using St = qv_case::CaseState;
using Ctx = qv_jobs::JobCtx;

// The parameter type given to read decides which fields are accepted, so it has to fit
// brush_schema, which is registered with this adapter. The other adapters follow the same rule
// with their own schemas.
CommandResult<RunOutput> brush(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::brush::BrushParams>(v);
  if (!p) return std::unexpected(p.error());
  return m::brush::run_brush(s, *p, c);
}
CommandResult<RunOutput> clean(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::brush::CleanParams>(v);
  if (!p) return std::unexpected(p.error());
  return m::brush::run_clean(s, *p, c);
}
CommandResult<RunOutput> renumber(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::numbering::RenumberParams>(v);
  if (!p) return std::unexpected(p.error());
  // The parameters are passed one by one here, source before destination; swapping them would
  // reverse the renumbering.
  return m::numbering::run_renumber(s, p->src, p->dst, c);
}
CommandResult<RunOutput> missing(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::numbering::MissingParams>(v);
  if (!p) return std::unexpected(p.error());
  // The flag goes before the tooth selection, the reverse of the usual habit of naming the target
  // first.
  return m::numbering::run_missing(s, p->missing, p->fdi, c);
}
CommandResult<RunOutput> seed(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::seeds::SeedParams>(v);
  if (!p) return std::unexpected(p.error());
  return m::seeds::run_seed(s, *p, c);
}
CommandResult<RunOutput> delete_seed(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::seeds::DeleteSeedParams>(v);
  if (!p) return std::unexpected(p.error());
  return m::seeds::run_delete_seed(s, p->fdi, c);
}
// Uses the reader of its own namespace instead of the shared template, so changes to how a
// sequence is parsed belong in read_sequence.
CommandResult<RunOutput> sequence(const St& s, const Value& v, const Ctx& c) {
  auto p = m::sequence::read_sequence(v);
  if (!p) return std::unexpected(p.error());
  return m::sequence::run_sequence(s, *p, c);
}
CommandResult<RunOutput> clear(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::sequence::ClearParams>(v);
  if (!p) return std::unexpected(p.error());
  // Hands over the two fields separately, keep_missing first and then arch, so a new field in
  // ClearParams has no effect until it is passed on here as well.
  return m::sequence::run_clear(s, p->keep_missing, p->arch, c);
}
CommandResult<RunOutput> rebuild(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::rebuild::RebuildParams>(v);
  if (!p) return std::unexpected(p.error());
  return m::rebuild::run_rebuild(s, *p, c);
}
CommandResult<RunOutput> region(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::region::RegionParams>(v);
  if (!p) return std::unexpected(p.error());
  // As with clearing, only the named fields reach the operation, in the order detail, fdi.
  return m::region::run_region(s, p->detail, p->fdi, c);
}
CommandResult<RunOutput> adjust(const St& s, const Value& v, const Ctx& c) {
  auto p = m::params::read<m::adjust::AdjustParams>(v);
  if (!p) return std::unexpected(p.error());
  return m::adjust::run_adjust(s, *p, c);
}

}  // namespace

// The fields of a row are matched by position: command id, two text keys, schema function,
// adapter. The adapters share one signature, so a row that pairs a schema with the wrong adapter
// can still compile and would then describe parameters that the command does not read. Ids and
// adapter names do not always agree: `place-seeds` runs seed, `mark-missing` runs missing and
// `aligners.planning.movements` runs adjust. Change a row as a whole.
std::vector<qv_module_api::CommandSpec> specs() {
  return {
      {"aligners.preparation.segmentation.manual-brush", "aligners-menu-preparation-segmentation-manual-brush",
       "aligners-cmd-manual-brush-doc", m::brush::brush_schema, brush},
      {"aligners.preparation.segmentation.clean-borders", "aligners-menu-preparation-segmentation-clean-borders",
       "aligners-cmd-manual-clean-doc", m::brush::clean_schema, clean},
      {"aligners.preparation.numbering.renumber", "aligners-menu-preparation-numbering-renumber",
       "aligners-cmd-manual-renumber-doc", m::numbering::renumber_schema, renumber},
      {"aligners.preparation.numbering.mark-missing", "aligners-menu-preparation-numbering-mark-missing",
       "aligners-cmd-manual-missing-doc", m::numbering::missing_schema, missing},
      {"aligners.preparation.numbering.place-seeds", "aligners-menu-preparation-numbering-place-seeds",
       "aligners-cmd-manual-seeds-doc", m::seeds::seed_schema, seed},
      {"aligners.preparation.numbering.delete-seed", "aligners-menu-preparation-numbering-delete-seed",
       "aligners-cmd-manual-delete-seed-doc", m::seeds::delete_seed_schema, delete_seed},
      {"aligners.preparation.numbering.sequence", "aligners-cmd-numbering-sequence", "aligners-cmd-numbering-sequence-doc",
       m::sequence::sequence_schema, sequence},
      {"aligners.preparation.numbering.clear-seeds", "aligners-cmd-numbering-clear-seeds",
       "aligners-cmd-numbering-clear-seeds-doc", m::sequence::clear_schema, clear},
      {"aligners.manual.rebuild-tooth", "aligners-cmd-manual-rebuild-tooth", "aligners-cmd-manual-rebuild-tooth-doc",
       m::rebuild::rebuild_schema, rebuild},
      {"aligners.manual.tooth-region", "aligners-cmd-manual-tooth-region", "aligners-cmd-manual-tooth-region-doc",
       m::region::region_schema, region},
      {"aligners.planning.movements", "aligners-menu-planning-movements", "aligners-cmd-manual-adjust-doc",
       m::adjust::adjust_schema, adjust},
  };
}

}  // namespace qva_module::commands::manual
