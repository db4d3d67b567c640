/*
 * Turns the parameters of the automatic run into an ordered list of steps, each a command id with
 * its own parameters, and executes none of them. The list depends on the case as it stands at the
 * call: which arch scans exist, which arches already hold seeds and whether both arches are
 * present decide which steps appear. The arches numbered by the plan are remembered, because the
 * check after segmentation treats them differently from arches that kept their seeds. Arch words
 * are written into the step parameters, so a caller that changes scan roles must plan again.
 */
#include <cctype>

#include "qv_module_api/schema.hpp"
#include "qva_model/bite_use.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/planning/steps.hpp"
#include "../planning/strict.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::commands::auto_ {

namespace {

using qv_case::ScanRole;
using qv_json::Value;
using qv_module_api::schema::Schema;

using qva_module::manual::common::english;

// An empty string is blank too, since the loop then finds nothing to object to. The characters are
// read as unsigned char because std::isspace is undefined for negative values, which the bytes of
// a UTF-8 path can give.
bool blank(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

// Starts from an array value, so an empty list is sent to the steps as `[]` and not as null.
Value missing_json(const Params& p) {
  Value a = Value::array();
  for (uint8_t n : p.missing) a.push_back(n);
  return a;
}

}  // namespace

CommandResult<Params> read_params(const Value& v) { return planning::strict_params<Params>(v); }

Value params_schema() {
  // For fields that may be left out: null is accepted and is also the default, and plan() then
  // adds nothing for that field.
  auto opt = [](Schema s, std::string_view d) { return std::move(s).nullable().description(d).default_value(Value()); };
  Value v = Schema::object()
                .title("Params")
                .description("Parameters of `aligners.auto`.")
                .property("seeds", Schema::ref("Seeds").description("Which arches get automatic seeds.").default_value("missing"))
                .property("third_molars", Schema::boolean().description("Third molars may be present (numbering).").default_value(false))
                .property("missing", Schema::array(Schema::integer<uint8_t>())
                                         .description("FDI numbers of the teeth known to be missing (numbering).")
                                         .default_value(Value::array()))
                .property("occlusion",
                          Schema::boolean()
                              .description("With both arches, put them in occlusion before the final position\n"
                                           "when they are not related, and measure the contacts at the end.\n"
                                           "Without it, two arches not related stop the run at the setup.")
                              .default_value(true))
                .property("start_date",
                          opt(Schema::string(), "Delivery date of the first aligner, `YYYY-MM-DD` (default today)."))
                .property("interval_days",
                          opt(Schema::integer<uint32_t>(), "Days of wear of each aligner (default: the case settings)."))
                .property("export_dir", opt(Schema::string(), "Export the aligners into this directory at the end."))
                .property("full_report",
                          Schema::boolean()
                              .description("Export the full package (`aligners.output.report`) instead of the\n"
                                           "models, the table and the calendar (`aligners.output.export-stl`).")
                              .default_value(false))
                .property("shells", Schema::boolean()
                                        .description("Put the print files of the shell stage in the export (printable\n"
                                                     "models and trimmed aligners; implies `full_report`).")
                                        .default_value(false))
                .property("quality", Schema::ref("Quality")
                                         .description("Quality of those files (detail and surface tolerance).")
                                         .default_value("draft"))
                .additional_properties(false)
                .root();
  // The two definitions are added after the root is built, and their keys must match the names in
  // the `Seeds` and `Quality` references above; renaming one side alone leaves a reference that
  // resolves to nothing.
  v["$defs"]["Seeds"] = Schema::choice("Which arches get automatic seeds.",
                                       {{"missing", "The arches without seeds (default): seeds placed by hand are kept."},
                                        {"all", "Every arch: the seeds already there are replaced."},
                                        {"keep", "None: every arch must have its seeds."}})
                            .value();
  v["$defs"]["Quality"] = qva_model::enum_schema<qva_model::Quality>();
  return v;
}

// Upper comes before lower, and the numbering and check steps follow that order. The result is
// empty when the case has neither scan, which run_auto refuses before it plans.
std::vector<Arch> arches(const CaseState& state) {
  std::vector<Arch> out;
  if (state.case_.scan(ScanRole::Upper)) out.push_back(Arch::Upper);
  if (state.case_.scan(ScanRole::Lower)) out.push_back(Arch::Lower);
  return out;
}

// One check per arch, numbered in this plan or not. `correct` is true just for the arches in
// `proposed`: with hand-placed seeds on the upper arch, none on the lower and `seeds` at missing,
// the upper check gets false and the lower one true.
std::vector<Step> check_steps(const std::vector<Arch>& arches, const std::vector<Arch>& proposed, const Params& p) {
  std::vector<Step> out;
  for (Arch a : arches) {
    const bool correct = std::find(proposed.begin(), proposed.end(), a) != proposed.end();
    out.push_back({Value{{"arch", english(a)}, {"correct", correct}, {"third_molars", p.third_molars},
                         {"missing", missing_json(p)}},
                   "aligners.preparation.segmentation.check"});
  }
  return out;
}

// A date or interval that was not given is left out of the object instead of being written as
// null. With neither given the step receives an empty object.
Value calendar(const Params& p) {
  Value c = Value::object();
  if (p.start_date) c["start_date"] = *p.start_date;
  if (p.interval_days) c["interval_days"] = *p.interval_days;
  return c;
}

// Fails when the aligners data cannot be read, or when seeds are to be kept and an arch has none.
// The pushes below are the order of execution, as run_auto walks the list from front to back.
CommandResult<std::vector<Step>> plan(const CaseState& state, const Params& p) {
  auto data = staging::aligners_data(state);
  if (!data) return std::unexpected(data.error());
  const std::vector<Arch> A = arches(state);
  // A single seed in one of the arch's quadrants is enough. An arch with only some of its teeth
  // seeded therefore counts as marked and is not numbered again under `Missing`.
  auto marked = [&](Arch a) {
    return std::any_of(data->seeds.begin(), data->seeds.end(),
                       [&](const auto& s) { return planning::arch_of_quadrant(s.fdi) == a; });
  };

  std::vector<Step> steps;
  std::vector<Arch> proposed;
  for (Arch a : A) {
    bool number = false;
    switch (p.seeds) {
      case Seeds::Missing: number = !marked(a); break;
      case Seeds::All: number = true; break;
      case Seeds::Keep:
        if (!marked(a)) return std::unexpected(messages::invalid("aligners-err-auto-keep-seeds", {{"arch", messages::arch_word(a)}}));
        break;
    }
    // Reached with false for a marked arch under `Missing` and for an arch that passed the `Keep`
    // test. Such an arch gets no numbering step and stays out of `proposed`.
    if (!number) continue;
    steps.push_back({Value{{"arch", english(a)}, {"third_molars", p.third_molars}, {"missing", missing_json(p)}},
                     "aligners.preparation.numbering.automatic"});
    proposed.push_back(a);
  }
  steps.push_back({nullptr, "aligners.preparation.orientation.automatic"});
  steps.push_back({nullptr, "aligners.preparation.segmentation.automatic"});
  // Placed after the segmentation whose result they check and before the reconstruction that
  // builds on it.
  for (auto& s : check_steps(A, proposed, p)) steps.push_back(std::move(s));
  steps.push_back({nullptr, "aligners.preparation.reconstruction.automatic"});
  steps.push_back({nullptr, "aligners.preparation.gingiva"});
  steps.push_back({nullptr, "aligners.diagnosis.space-analysis"});

  // Only one arch or both matter here, not whether a bite is recorded.
  const auto use = qva_model::bite_use(state.case_, false);
  // The comparison relies on the declared order of BiteUse: BothArches and whatever ranks above it
  // count as two arches.
  const bool both = use >= qva_model::BiteUse::BothArches;
  // The trailing true sets `when_bite_needed`, so run_auto drops the step if the arches turn out
  // to be related when it gets there. A bite scan selects the registration, otherwise the virtual
  // bite is planned.
  if (both && p.occlusion)
    steps.push_back({nullptr,
                     state.case_.scan(ScanRole::Bite) ? "aligners.occlusion.bite-registration.icp"
                                                      : "aligners.occlusion.virtual-bite",
                     true});
  else if (use == qva_model::BiteUse::OneArch && p.occlusion)
    steps.push_back({nullptr, "aligners.occlusion.align"});

  steps.push_back({nullptr, "aligners.planning.setup.automatic"});
  steps.push_back({nullptr, "aligners.planning.staging.automatic"});
  steps.push_back({nullptr, "aligners.review.classify"});
  steps.push_back({calendar(p), "aligners.planning.schedule"});
  // Carries no `when_bite_needed` mark, so the contacts are measured even when the bite step
  // before it was skipped.
  if (both && p.occlusion) steps.push_back({nullptr, "aligners.occlusion.contact-map"});

  // A directory made only of spaces counts as not given, and the run then ends without an export.
  if (p.export_dir && !blank(*p.export_dir)) {
    // Starts from the same calendar fields as the schedule step, so both work from the same start
    // date and interval.
    Value e = calendar(p);
    e["dir"] = *p.export_dir;
    // Asking for shells is enough to select the report. With `full_report` false and `shells`
    // true, the step is `aligners.output.report` with `shells` true and a `quality`; with the two
    // reversed, `shells` is false and `quality` is left out.
    if (p.full_report || p.shells) {
      e["shells"] = p.shells;
      if (p.shells) e["quality"] = std::string(qv_json::text_of(p.quality));
      steps.push_back({std::move(e), "aligners.output.report"});
    } else {
      steps.push_back({std::move(e), "aligners.output.export-stl"});
    }
  }
  return steps;
}

}  // namespace qva_module::commands::auto_
