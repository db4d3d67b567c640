/*
 * Decides from the case state whether a menu entry counts as done, without changing anything.
 * leaf_done maps an entry id to a test on the stored data, and most of these tests must hold for
 * each arch that has a scan. The list of those arches comes from arches, so a case with one
 * scanned arch is not held back by the other.
 */
#include "qva_module/menu/done.hpp"

#include <algorithm>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_model/state.hpp"

namespace qva_module::done {

namespace {

using qv_case::ScanRole;
using qva_model::AlignersState;

// all_of is true for an empty range, so without this check a case with no arch scan would show its
// steps as done.
bool every_arch(const std::vector<ScanRole>& arches, auto&& test) {
  if (arches.empty()) return false;
  return std::all_of(arches.begin(), arches.end(), test);
}

// Needs at least one scan that is not a bite. A provisional role on any scan, the bite included,
// keeps the import open.
bool import_done(const qv_case::CaseState& state) {
  const auto& scans = state.case_.scans;
  const bool arch = std::any_of(scans.begin(), scans.end(),
                                [](const qv_case::Scan& s) { return s.role != ScanRole::Bite; });
  const bool provisional = std::any_of(scans.begin(), scans.end(), [](const qv_case::Scan& s) {
    return s.role_source == qv_case::RoleSource::Provisional;
  });
  return arch && !provisional;
}

// One tooth of the arch in the map is enough; it does not test for a complete arch.
template <class Map>
bool has_tooth_of(const Map& m, ScanRole arch) {
  return std::any_of(m.begin(), m.end(), [&](const auto& e) { return qva_model::in_arch(e.first, arch); });
}

// Every role but Upper becomes Lower, so a bite must not be passed in; the roles used here come
// from arches, which returns upper and lower only.
qva_algo::anatomy::Arch arch_of(ScanRole r) {
  return r == ScanRole::Upper ? qva_algo::anatomy::Arch::Upper : qva_algo::anatomy::Arch::Lower;
}

}  // namespace

std::vector<ScanRole> arches(const qv_case::CaseState& state) {
  std::vector<ScanRole> out;
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower})
    if (state.case_.scan(r)) out.push_back(r);
  return out;
}

bool leaf_done(const qv_case::CaseState& state, std::string_view id) {
  if (id == "aligners.case.import-scans") return import_done(state);
  const AlignersState* s = state.module_data<AlignersState>(qva_model::kAlignersModuleId);
  const auto a = arches(state);
  if (id == "aligners.occlusion.align") {
    if (a.empty()) return false;
    // With a single arch there is no second one to register against, so the step follows the
    // import.
    if (a.size() == 1) return import_done(state);
    return s && s->bite_registered;
  }
  // The two entries above can be done without module data; all tests below read through s and need
  // it.
  if (!s) return false;
  if (id == "aligners.teeth.find" || id == "aligners.preparation.numbering.automatic")
    return !s->seeds.empty() && every_arch(a, [&](ScanRole r) {
      return std::any_of(s->seeds.begin(), s->seeds.end(),
                         [&](const qva_model::Seed& seed) { return qva_model::in_arch(seed.fdi, r); });
    });
  if (id == "aligners.preparation.segmentation.automatic")
    return every_arch(a, [&](ScanRole r) { return s->labels.contains(r); });
  // An arch passes with at least one crown and its gingiva; one without the other is not enough.
  if (id == "aligners.teeth.build")
    return every_arch(a, [&](ScanRole r) { return has_tooth_of(s->crowns, r) && s->gingiva.contains(r); });
  if (id == "aligners.diagnosis.space-analysis")
    return every_arch(a, [&](ScanRole r) { return s->diagnosis.arches.contains(r); });
  if (id == "aligners.planning.setup.automatic")
    return every_arch(a, [&](ScanRole r) { return has_tooth_of(s->setup.poses, r); });
  if (id == "aligners.planning.aligners")
    return every_arch(a, [&](ScanRole r) { return qva_algo::schedule::active_stages(arch_of(r), s->stages) != 0; });
  if (id == "aligners.review.classify")
    return !s->review.empty() && every_arch(a, [&](ScanRole r) {
      return std::any_of(s->review.begin(), s->review.end(),
                         [&](const qva_model::ReviewRecord& rec) { return rec.arch == r; });
    });
  if (id == "aligners.output.study-models")
    return every_arch(a, [&](ScanRole r) { return s->study_models.contains(r); });
  // Visits are not tied to an arch here: one visit is enough, even in a case without arch scans.
  if (id == "aligners.followup.visits") return !s->visits.empty();
  // An id that is not listed counts as not done, so a new menu entry stays open until it gets a
  // test here.
  return false;
}

}  // namespace qva_module::done
