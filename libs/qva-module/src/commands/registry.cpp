/*
 * Builds the list of all commands by calling the specs function of each command library in the
 * fixed order of kLists and joining the results. The joined list is built once, on the first call
 * of shared(), and find() and is_registered() search that cached copy. all() bypasses the cache
 * and gives its caller a fresh vector. A library that is not named in kLists cannot be found by id
 * here.
 */
#include "qva_module/commands/registry.hpp"

#include <array>
#include <mutex>

#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/autoseed.hpp"
#include "qva_module/commands/bite/bite.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/bite/ramps.hpp"
#include "qva_module/commands/components.hpp"
#include "qva_module/commands/demo.hpp"
#include "qva_module/commands/export/commands.hpp"
#include "qva_module/commands/frame.hpp"
#include "qva_module/commands/gingiva.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/commands/manual.hpp"
#include "qva_module/commands/planning/diagnosis.hpp"
#include "qva_module/commands/planning/review.hpp"
#include "qva_module/commands/planning/setup.hpp"
#include "qva_module/commands/planning/setup_line.hpp"
#include "qva_module/commands/planning/schedule.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/planning/visits.hpp"
#include "qva_module/commands/print/print.hpp"
#include "qva_module/commands/aligner_view/aligner_view.hpp"
#include "qva_module/commands/production.hpp"
#include "qva_module/commands/reconstruct.hpp"
#include "qva_module/commands/seed_check.hpp"
#include "qva_module/commands/segmentation.hpp"
#include "qva_module/commands/set_arch.hpp"
#include "qva_module/commands/shell.hpp"
#include "qva_module/commands/stamp.hpp"
#include "qva_module/commands/study_base.hpp"
#include "qva_module/commands/teeth.hpp"
#include "qva_module/commands/trim.hpp"
#include "qva_module/commands/wrappers.hpp"

namespace qva_module::commands {

namespace {

// The description lists in registry order: import, set_arch, frame, demo, autoseed,
// segmentation, seed_check, teeth, reconstruct, gingiva, diagnosis, setup,
// setup_line, staging, review, schedule, occlusion, bite, components, ramps,
// production, shell, trim, stamp, export, print, aligner_view, study_base,
// visits, manual, wrappers, auto. Each command library adds its line in
// that place when it lands.
constexpr std::array kLists{
    SpecListFn{import::specs},
    SpecListFn{set_arch::specs},
    SpecListFn{frame::specs},
    SpecListFn{demo::specs},
    SpecListFn{autoseed::specs},
    SpecListFn{segmentation::specs},
    SpecListFn{seed_check::specs},
    SpecListFn{teeth::specs},
    SpecListFn{reconstruct::specs},
    SpecListFn{gingiva::specs},
    SpecListFn{diagnosis::specs},
    SpecListFn{setup::specs},
    SpecListFn{setup_line::specs},
    SpecListFn{staging::specs},
    SpecListFn{review::specs},
    SpecListFn{schedule::specs},
    SpecListFn{occlusion::specs},
    SpecListFn{bite::specs},
    SpecListFn{components::specs},
    SpecListFn{ramps::specs},
    SpecListFn{production::specs},
    SpecListFn{shell::specs},
    SpecListFn{trim::specs},
    SpecListFn{stamp::specs},
    SpecListFn{export_::specs},

    SpecListFn{print::specs},
    SpecListFn{aligner_view::specs},
    SpecListFn{study_base::specs},
    SpecListFn{visits::specs},
    SpecListFn{manual::specs},
    SpecListFn{wrappers::specs},
    SpecListFn{auto_::specs},
};

}  // namespace

// Order is kept twice over: lists come out in the order of the span, and the specs of one list in
// the order that list returns them. Nothing is sorted and duplicate ids are not removed. An empty
// span gives an empty vector.
std::vector<CommandSpec> concat(std::span<const SpecListFn> lists) {
  std::vector<CommandSpec> out;
  for (SpecListFn f : lists) {
    // The result is held in a variable because begin() and end() must come from the same vector;
    // calling f() twice would give two unrelated ones.
    auto part = f();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<CommandSpec> all() { return concat(kLists); }

// The reference stays valid until static objects are destroyed at exit, so callers may keep it
// instead of copying the list.
const std::vector<CommandSpec>& shared() {
  // A local static is initialised on first use, and the language makes other threads wait until
  // that is done. The specs functions run during this step, so none of them may call shared() or
  // find() in turn.
  static const std::vector<CommandSpec> registry = all();
  return registry;
}

// A linear search for an exact, case-sensitive match. If two specs had the same id, the one
// earlier in kLists would win. The caller gets a copy of the spec, and an unknown id gives
// nullopt.
std::optional<CommandSpec> find(std::string_view id) {
  for (const auto& s : shared())
    if (s.id.size() == id.size() && s.id == id) return s;
  return std::nullopt;
}

bool is_registered(std::string_view id) { return find(id).has_value(); }

}  // namespace qva_module::commands
