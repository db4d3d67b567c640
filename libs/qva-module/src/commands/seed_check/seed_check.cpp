/*
 * Checks the separated crowns of each arch and, if asked, corrects the seeds and segments again.
 * run_check reads the parameters, copies the case and passes the copy to check_arch for one arch
 * or both; an error drops the copy, so the caller's case stays as it was. Within an arch the order
 * is fixed: put_seeds changes the seeds, segment makes new labels from them, and a recheck
 * refreshes the report that later decisions use. The helpers read the module data from the case
 * and store it back whole, so data read before put_seeds or segment is out of date afterwards.
 */
#include "qva_module/commands/seed_check.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "qva_algo/autoseed/arch_data.hpp"
#include "qva_algo/autoseed/autoseed.hpp"
#include "qva_algo/autoseed/renumber.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/segmentation.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"
#include "qva_module/open_scan/open_scan.hpp"

namespace qva_module::commands::seed_check {

namespace {

using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_model::AlignersState;
namespace sc = qva_algo::seed_check;
namespace tt = qva_algo::teeth;
using CmdResult = qv_command::CommandResult<std::optional<Value>>;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
const char* name_of(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
std::string num(uint64_t n) { return std::to_string(n); }

// Fixed point with `digits` decimals and a point in every language.
std::string fixed(double v, int digits) {
  // to_chars writes no terminating zero, so the string is built from the range that ends at r.ptr.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

// In FDI numbering the tens digit is the quadrant: 1 and 2 are the upper permanent teeth, 5 and 6
// the upper milk teeth. Any other digit counts as lower, so of_arch puts 36 (quadrant 3) in the
// lower arch and 51 (quadrant 5) in the upper.
bool upper_quadrant(unsigned q) { return q == 1 || q == 2 || q == 5 || q == 6; }
bool of_arch(qv_case::Fdi f, Arch a) { return upper_quadrant(f.get() / 10) == (a == Arch::Upper); }

// The arrays go together by index: labels[i] belongs to points[i], and the faces hold indices into
// points.
struct Scan {
  std::vector<qva_algo::Vec3> points;
  std::vector<sc::Tri> faces;
  std::vector<uint16_t> labels;
};

// Has three outcomes that callers must tell apart: an error when data cannot be read or does not
// fit together, an empty optional when the arch has no labels or no scan, and a filled Scan
// otherwise. The first check_arch call treats the empty case as "not segmented" and not as a
// failure.
qv_command::CommandResult<std::optional<Scan>> scan_of(const qv_case::CaseState& state, Arch arch) {
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  const qv_case::Scan* scan = state.case_.scan(role_of(arch));
  const auto lab = data->labels.find(role_of(arch));
  if (lab == data->labels.end() || !scan) return std::optional<Scan>{};
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
  auto labels = state.blobs.require(lab->second);
  if (!labels) return std::unexpected(CommandError::from(std::move(labels.error())));
  if (!(*labels)->vertex_labels) return std::unexpected(messages::labels_missing(arch));
  const auto& vl = *(*labels)->vertex_labels;
  // Labels are matched to vertices by index alone, so a different count means they belong to
  // another mesh and cannot be used.
  if (vl.size() != (*mesh)->vertices.size())
    return std::unexpected(messages::labels_mismatch(arch, vl.size(), (*mesh)->vertices.size()));
  auto open = open_scan::open_part(*data, scan->mesh, *mesh);
  if (!open) return std::unexpected(std::move(open.error()));
  Scan out;
  out.points.reserve((*open)->vertices.size());
  for (const auto& q : (*open)->vertices) out.points.push_back({double(q[0]), double(q[1]), double(q[2])});
  out.faces.reserve((*open)->faces.size());
  for (const auto& f : (*open)->faces) out.faces.push_back({f[0], f[1], f[2]});
  // The labels cover the full mesh while the points come from its open part. Cutting the list to
  // the number of points relies on the open part keeping the leading vertices in their order: with
  // 1000 labels and 900 open vertices, the first 900 labels are used.
  out.labels.assign(vl.begin(), vl.begin() + std::min(vl.size(), out.points.size()));
  return std::optional<Scan>{std::move(out)};
}

sc::SeedList seeds_of(const AlignersState& s, Arch arch) {
  sc::SeedList out;
  for (const auto& m : s.seeds)
    if (of_arch(m.fdi, arch)) out.push_back({m.fdi, m.position});
  return out;
}

void store(qv_case::CaseState& c, AlignersState s) {
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
}

// Replaces the seeds of one arch and leaves the other arch to its own. The returned names tell
// what was cleared, but "labels" is taken out, so a caller has to run segment next for that list
// to be true.
qv_command::CommandResult<std::vector<std::string_view>> put_seeds(qv_case::CaseState& state, Arch arch,
                                                                  const sc::SeedList& marks) {
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<qva_model::Seed> fresh;
  for (const auto& [f, p] : marks) fresh.push_back({f, p});
  auto names = data->replace_arch_seeds(role_of(arch), std::move(fresh));
  // The arch is separated again right after.
  std::erase(names, std::string_view("labels"));
  store(state, std::move(*data));
  return std::vector<std::string_view>(names.begin(), names.end());
}

// Runs the automatic segmentation step for one arch and puts the resulting case in place of state.
// On failure state is left untouched. The index is handed on to run_step, and callers pass the
// number of correction rounds done so far.
qv_command::CommandResult<std::vector<std::string_view>> segment(qv_case::CaseState& state, Arch arch, size_t index,
                                                                const qv_jobs::JobCtx& ctx) {
  auto r = auto_::run_step(state, {Value{{"arch", name_of(arch)}}, "aligners.preparation.segmentation.automatic"}, index,
                           ctx);
  if (!r) return std::unexpected(std::move(r.error()));
  state = std::move(r->first);
  std::vector<std::string> texts;
  const Value& out = r->second.at("output");
  // An output without an "invalidated" entry is accepted and means that nothing was cleared;
  // entries that are not strings are passed over.
  if (out.is_object() && out.contains("invalidated"))
    for (const auto& n : out.at("invalidated"))
      if (n.is_string()) texts.push_back(n.get<std::string>());
  // The result names the fixed list's own texts, which outlive `texts`.
  const std::vector<std::string_view> names(texts.begin(), texts.end());
  return segmentation::in_cleared_order(names);
}

// Rewrites the segmentation doubts of the arch as its numbering doubts followed by the given
// texts. Earlier check texts are replaced and do not pile up: one numbering doubt and two new
// texts leave three entries, however often the check runs.
qv_command::CommandResult<void> keep_doubts(qv_case::CaseState& state, Arch arch, const std::vector<std::string>& texts) {
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<std::string> all;
  if (auto it = data->numbering_doubts.find(role_of(arch)); it != data->numbering_doubts.end()) all = it->second;
  all.insert(all.end(), texts.begin(), texts.end());
  // With nothing to tell, the entry is removed, so this function never leaves an empty list under
  // the arch.
  if (all.empty()) data->segmentation_doubts.erase(role_of(arch));
  else data->segmentation_doubts[role_of(arch)] = std::move(all);
  store(state, std::move(*data));
  return {};
}

// Joins the numbers from the parameters with those recorded in the case. The set sorts them and
// removes duplicates: 28 and 18 given, with 18 recorded, yield 18, 28.
qv_command::CommandResult<std::vector<uint16_t>> missing_of(const qv_case::CaseState& state,
                                                            const std::vector<uint8_t>& given) {
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  std::set<uint16_t> all(given.begin(), given.end());
  for (auto f : data->missing) all.insert(f.get());
  return std::vector<uint16_t>(all.begin(), all.end());
}

// Numbers in doubt: a doubt of the numbering, a seed numbered as a tooth
// known to be missing, a third molar nobody looked for.
bool numbers_in_doubt(const AlignersState& s, Arch arch, const CheckParams& p, const std::vector<uint16_t>& missing) {
  if (auto it = s.numbering_doubts.find(role_of(arch)); it != s.numbering_doubts.end() && !it->second.empty()) return true;
  for (const auto& m : s.seeds) {
    if (!of_arch(m.fdi, arch)) continue;
    if (std::find(missing.begin(), missing.end(), m.fdi.get()) != missing.end()) return true;
    // The units digit is the position counted from the midline, so 8 marks a third molar, as in 18
    // or 38.
    if (!p.third_molars && m.fdi.get() % 10 == 8) return true;
  }
  return false;
}

// Gives an empty optional for an arch that is not segmented, an object with "skipped" when no arch
// data can be worked out, and the full result otherwise. It changes state in place and may stop
// with an error halfway, with seeds replaced but not yet segmented, so it must be given a copy.
CmdResult check_arch(qv_case::CaseState& state, Arch arch, const CheckParams& p,
                     std::vector<std::string_view>& cleared, const qv_jobs::JobCtx& ctx) {
  auto scan = scan_of(state, arch);
  if (!scan) return std::unexpected(std::move(scan.error()));
  if (!*scan) return std::optional<Value>{};
  auto data = qva_module::manual::common::data_of(state);
  if (!data) return std::unexpected(std::move(data.error()));
  const bool flipped = data->occlusal_flipped.contains(role_of(arch));
  // Worked out once and used again by every recheck. This holds as long as segmenting changes the
  // labels and leaves the points and faces alone.
  auto ad = qva_algo::autoseed::arch_data_oriented((*scan)->points, (*scan)->faces, flipped);
  if (!ad) {
    // The empty list clears texts left by an earlier check, while the doubts of the numbering
    // stay.
    if (auto k = keep_doubts(state, arch, {}); !k) return std::unexpected(std::move(k.error()));
    return std::optional<Value>{Value{{"skipped", true}}};
  }
  sc::Report report = sc::check_teeth((*scan)->points, (*scan)->faces, (*scan)->labels, arch, *ad);
  std::vector<sc::Action> actions;
  std::vector<std::string> corrections, notes;
  std::vector<std::pair<uint16_t, uint16_t>> renumbered;
  // Maps a quadrant to the lowest tooth position at which a seed changed. It starts at 255 so that
  // the first touch always wins: touching 16 and then 14 leaves 4 under quadrant 1.
  // renumber_touched gets this map to limit the renumbering.
  std::map<uint16_t, uint8_t> touched;
  auto touch = [&](qv_case::Fdi f) {
    auto [it, _] = touched.try_emplace(uint16_t(f.get() / 10), uint8_t(255));
    it->second = std::min<uint8_t>(it->second, uint8_t(f.get() % 10));
  };
  // Must run after each segment call, since report still describes the old labels until then. An
  // arch without labels is an error here, because it has just been segmented.
  auto recheck = [&]() -> qv_command::CommandResult<void> {
    auto again = scan_of(state, arch);
    if (!again) return std::unexpected(std::move(again.error()));
    if (!*again) return std::unexpected(messages::not_segmented(arch));
    report = sc::check_teeth((*again)->points, (*again)->faces, (*again)->labels, arch, *ad);
    return {};
  };
  auto append = [&](const std::vector<std::string_view>& names) { cleared.insert(cleared.end(), names.begin(), names.end()); };
  size_t rounds = 0;
  // A correction can bring up a new problem, so the plan is made afresh from the latest report.
  // The limit of three rounds ends the loop even if the plans never run dry; problems that are
  // left then show up in the final report.
  while (p.correct && rounds < 3) {
    if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
    // Corrections are planned from the vetted report, while the issues told to the user come from
    // the report as it is. A problem can therefore be reported without being acted on.
    const auto planned = sc::plan_corrections(sc::vetted(report, arch));
    if (planned.empty()) break;
    auto now = scan_of(state, arch);
    if (!now) return std::unexpected(std::move(now.error()));
    if (!*now) return std::unexpected(messages::not_segmented(arch));
    auto st = qva_module::manual::common::data_of(state);
    if (!st) return std::unexpected(std::move(st.error()));
    const sc::SeedList current = seeds_of(*st, arch);
    const sc::SeedList corrected = sc::apply_corrections((*now)->points, (*now)->labels, current, planned, *ad);
    // Both directions are compared, by number and position together. A removed seed is found by
    // the first loop, an added one by the second, and a moved one by both.
    for (const auto& m : current)
      if (std::find(corrected.begin(), corrected.end(), m) == corrected.end()) touch(m.first);
    for (const auto& m : corrected)
      if (std::find(current.begin(), current.end(), m) == current.end()) touch(m.first);
    auto names = put_seeds(state, arch, corrected);
    if (!names) return std::unexpected(std::move(names.error()));
    append(*names);
    for (const auto& a : planned) corrections.push_back(describe_action(a));
    actions.insert(actions.end(), planned.begin(), planned.end());
    auto seg = segment(state, arch, rounds, ctx);
    if (!seg) return std::unexpected(std::move(seg.error()));
    append(*seg);
    if (auto r = recheck(); !r) return std::unexpected(std::move(r.error()));
    ++rounds;
  }
  if (!corrections.empty()) {
    // Renumbering rests on the widths of the crowns. While a weak, narrow or wide crown remains, a
    // wrong width could shift the numbers of its neighbours, so the numbers are kept and a note
    // says so.
    if (!report.weak.empty() || !report.narrow.empty() || !report.wide.empty()) {
      notes.push_back(messages::tr("aligners-check-note-not-renumbered"));
    } else {
      auto missing = missing_of(state, p.missing);
      if (!missing) return std::unexpected(std::move(missing.error()));
      auto [mapping, number_notes] = sc::renumber_spans(report.spans, arch, p.third_molars, *missing);
      auto limited = sc::renumber_touched(mapping, touched);
      if (!limited) {
        notes.push_back(messages::tr("aligners-check-note-renumber-refused"));
      } else {
        for (const auto& n : number_notes) notes.push_back(describe_note(n));
        auto st = qva_module::manual::common::data_of(state);
        if (!st) return std::unexpected(std::move(st.error()));
        const sc::SeedList current = seeds_of(*st, arch);
        sc::SeedList mapped;
        for (const auto& [f, pos] : current) {
          const auto it = limited->find(f.get());
          // A seed without a new number is left out of mapped, which removes it from the arch. The
          // range is tested before the cast because 256 would wrap to 0 in a uint8_t.
          if (it == limited->end() || it->second > 255) continue;
          auto nf = qv_case::Fdi::try_from(uint8_t(it->second));
          if (!nf) continue;
          mapped.push_back({*nf, pos});
        }
        auto sorted = [](const sc::SeedList& l) {
          std::vector<uint8_t> v;
          for (const auto& m : l) v.push_back(m.first.get());
          std::sort(v.begin(), v.end());
          return v;
        };
        const bool changes = std::any_of(limited->begin(), limited->end(), [](const auto& e) { return e.first != e.second; });
        // The second test catches the case where no number changes but a seed fell out of mapped.
        // The arch is then segmented again with fewer seeds, yet no renumbering is listed among
        // the corrections.
        if (changes || sorted(mapped) != sorted(current)) {
          for (const auto& [o, n] : *limited)
            if (o != n) renumbered.push_back({o, n});
          if (!renumbered.empty()) {
            std::string list;
            for (const auto& [o, n] : renumbered) list += (list.empty() ? "" : ", ") + num(o) + "->" + num(n);
            corrections.push_back(messages::tr("aligners-check-act-renumbered", {{"list", list}}));
          }
          auto names = put_seeds(state, arch, mapped);
          if (!names) return std::unexpected(std::move(names.error()));
          append(*names);
          // rounds is not raised for this extra pass, so the "rounds" value in the result counts
          // correction rounds alone.
          auto seg = segment(state, arch, rounds, ctx);
          if (!seg) return std::unexpected(std::move(seg.error()));
          append(*seg);
          if (auto r = recheck(); !r) return std::unexpected(std::move(r.error()));
        }
      }
    }
  }
  // A shift that no correction touched (a missing tooth not seen, a gap
  // declared beside a present crown, a tooth named missing used): numbers
  // in doubt are worked out again from the crowns' widths over the whole
  // arch, with the missing teeth honoured. Taken only when every crown is
  // plausible, the widths leave no second numbering close and the new
  // numbers fit the distances between the seeds; the numbering's doubts
  // stay, the correction says what changed.
  if (p.correct && corrections.empty()) {
    auto missing = missing_of(state, p.missing);
    if (!missing) return std::unexpected(std::move(missing.error()));
    auto st = qva_module::manual::common::data_of(state);
    if (!st) return std::unexpected(std::move(st.error()));
    if (numbers_in_doubt(*st, arch, p, *missing)) {
      // Weak pairs count here only as far as vetted keeps them, whereas the renumbering after
      // corrections asks for a report with no weak pair at all.
      if (!report.narrow.empty() || !report.wide.empty() || !sc::vetted(report, arch).weak.empty()) {
        notes.push_back(messages::tr("aligners-check-note-not-renumbered"));
      } else {
        auto [mapping, number_notes] = sc::renumber_spans(report.spans, arch, p.third_molars, *missing);
        const bool uncertain = std::any_of(number_notes.begin(), number_notes.end(),
                                           [](const sc::NumberNote& n) { return n.kind == sc::NoteKind::Uncertain; });
        const sc::SeedList current = seeds_of(*st, arch);
        sc::SeedList mapped;
        std::set<uint8_t> taken;
        bool whole = true;
        for (const auto& [f, pos] : current) {
          const auto it = mapping.find(f.get());
          std::optional<qv_case::Fdi> nf;
          if (it != mapping.end() && it->second <= 255)
            if (auto ok = qv_case::Fdi::try_from(uint8_t(it->second))) nf = *ok;
          // All or nothing: one seed without a valid number, with a number of the other arch, or
          // with a number already given out stops the whole renumbering. If two seeds both map to
          // 15, the second insert fails and whole becomes false.
          if (!nf || !of_arch(*nf, arch) || !taken.insert(nf->get()).second) {
            whole = false;
            break;
          }
          mapped.push_back({*nf, pos});
        }
        std::vector<qva_algo::autoseed::Seed> as_seeds;
        for (const auto& [f, pos] : mapped) as_seeds.push_back({f, pos});
        qva_algo::autoseed::Params known;
        known.third_molars = p.third_molars;
        for (uint16_t m : *missing) known.missing.push_back(uint8_t(m));
        // Testing whole first keeps a half-filled seed list from being judged. An empty misfit
        // list means that the new numbers agree with the distances between the seeds.
        const bool fits =
            whole && qva_algo::autoseed::numbers_misfit(as_seeds, arch, sc::arch_scale(report, arch), known).empty();
        const bool changes = std::any_of(mapping.begin(), mapping.end(), [](const auto& e) { return e.first != e.second; });
        // If the mapping changes nothing, neither branch runs and no note is added, even for an
        // uncertain numbering; the doubts already stored for the arch still stand.
        if (changes && (uncertain || !fits)) {
          notes.push_back(messages::tr("aligners-check-note-not-renumbered"));
          for (const auto& n : number_notes)
            if (n.kind == sc::NoteKind::Uncertain) notes.push_back(describe_note(n));
        } else if (changes) {
          for (const auto& n : number_notes) notes.push_back(describe_note(n));
          for (const auto& [o, n] : mapping)
            if (o != n) renumbered.push_back({o, n});
          std::string list;
          for (const auto& [o, n] : renumbered) list += (list.empty() ? "" : ", ") + num(o) + "->" + num(n);
          corrections.push_back(messages::tr("aligners-check-act-renumbered", {{"list", list}}));
          // Copied before put_seeds and written back after it, so the numbering doubts survive
          // whatever replacing the seeds does to them. keep_doubts reads them again at the end of
          // the check.
          const auto kept = st->numbering_doubts.find(role_of(arch));
          const std::vector<std::string> doubts = kept == st->numbering_doubts.end() ? std::vector<std::string>{} : kept->second;
          auto names = put_seeds(state, arch, mapped);
          if (!names) return std::unexpected(std::move(names.error()));
          append(*names);
          auto again = qva_module::manual::common::data_of(state);
          if (!again) return std::unexpected(std::move(again.error()));
          again->set_numbering_doubts(role_of(arch), doubts);
          store(state, std::move(*again));
          auto seg = segment(state, arch, rounds, ctx);
          if (!seg) return std::unexpected(std::move(seg.error()));
          append(*seg);
          if (auto r = recheck(); !r) return std::unexpected(std::move(r.error()));
        }
      }
    }
  }
  const auto issues = sc::report_issues(report);
  std::vector<std::string> problems;
  for (const auto& i : issues) problems.push_back(describe_issue(i, report, arch));
  std::vector<std::string> doubts = problems;
  doubts.insert(doubts.end(), notes.begin(), notes.end());
  // Runs for a check without corrections too, so even a plain report changes the returned case.
  // Problems come before notes; corrections are returned in the result but not kept as doubts.
  if (auto k = keep_doubts(state, arch, doubts); !k) return std::unexpected(std::move(k.error()));
  Value apart = Value::array();
  for (const auto& [a, b] : kept_apart(report, arch)) apart.push_back(Value::array({a, b}));
  Value ren = Value::array();
  for (const auto& [o, n] : renumbered) ren.push_back(Value::array({o, n}));
  Value out{{"actions", sc::to_json(std::span<const sc::Action>(actions))},
            {"corrections", corrections},
            {"issues", sc::to_json(std::span<const sc::Issue>(issues))},
            {"kept_apart", std::move(apart)},
            {"notes", notes},
            {"problems", problems},
            {"renumbered", std::move(ren)},
            {"rounds", rounds},
            {"spans", sc::spans_json(report.spans)}};
  return std::optional<Value>{std::move(out)};
}

}  // namespace

// Takes null for all defaults, an object by field name, or an array by position, where ["upper",
// true] sets arch and correct and leaves the rest at their defaults. Unknown names and a fifth
// array element are errors.
qv_json::Result<CheckParams> read_params(const Value& v) {
  CheckParams p;
  if (v.is_null()) return p;
  // The order is the positional order of the array form and also gives the indices used on `at`
  // below, so a new field has to be added in both places.
  static constexpr std::array<std::string_view, 4> kNames{"arch", "correct", "third_molars", "missing"};
  std::array<const Value*, 4> at{};
  if (v.is_array()) {
    if (v.size() > 4) return std::unexpected(qv_json::invalid_length(v.size(), "struct CheckParams with 4 elements"));
    for (size_t i = 0; i < v.size(); ++i) at[i] = &v[i];
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.items()) {
      const auto it = std::find(kNames.begin(), kNames.end(), k);
      if (it == kNames.end())
        return std::unexpected(qv_json::unknown_field(k, std::vector<std::string_view>(kNames.begin(), kNames.end())));
      at[size_t(it - kNames.begin())] = &e;
    }
  } else {
    return std::unexpected(qv_json::invalid_type(v, "struct CheckParams"));
  }
  if (at[0]) {
    auto w = qv_json::read<tt::Which>(*at[0]);
    if (!w) return std::unexpected(w.error());
    p.arch = *w;
  }
  // A field that is present must be a real boolean; an explicit null or a number is refused and
  // does not fall back to the default.
  for (auto [i, dst] : {std::pair{1, &p.correct}, std::pair{2, &p.third_molars}}) {
    if (!at[i]) continue;
    if (!at[i]->is_boolean()) return std::unexpected(qv_json::invalid_type(*at[i], "a boolean"));
    *dst = at[i]->get<bool>();
  }
  if (at[3]) {
    auto m = qv_json::read<std::vector<uint8_t>>(*at[3]);
    if (!m) return std::unexpected(m.error());
    p.missing = std::move(*m);
  }
  return p;
}

// Describes the object form alone, though read_params also takes null and arrays. Fields and
// defaults have to be kept in step with CheckParams by hand. The range 0 to 255 is just that of
// the type; run_check tests whether a number is a tooth.
Value params_schema() {
  return Value::parse(R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "title": "CheckParams",
  "description": "Parameters of the check.",
  "type": "object",
  "additionalProperties": false,
  "properties": {
    "arch": {"description": "Arches (default all the segmented arches).", "$ref": "#/$defs/Which", "default": "all"},
    "correct": {"description": "Correct the seeds and segment again (automatic seeds); without it the\nproblems are only reported (seeds placed by hand).", "type": "boolean", "default": false},
    "third_molars": {"description": "Third molars may be present (numbering from the widths).", "type": "boolean", "default": false},
    "missing": {"description": "FDI numbers of the teeth known to be missing (numbering from the\nwidths).", "type": "array", "items": {"type": "integer", "format": "uint8", "minimum": 0, "maximum": 255}, "default": []}
  },
  "$defs": {"Which": {"type": "string", "enum": ["all", "upper", "lower"]}}
})");
}

// Picks the weak pairs that one_crown does not take for a single crown. Both teeth need a span,
// which lets describe_issue look the spans up with at() without a missing key.
std::vector<std::pair<uint16_t, uint16_t>> kept_apart(const sc::Report& report, Arch arch) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  if (report.spans.empty()) return out;
  for (const auto& w : report.weak)
    if (report.spans.contains(w.a) && report.spans.contains(w.b) && !sc::one_crown(report, w, arch))
      out.push_back({w.a, w.b});
  return out;
}

std::string describe_issue(const sc::Issue& issue, const sc::Report& report, Arch arch) {
  switch (issue.kind) {
    case sc::IssueKind::Narrow:
      return messages::tr("aligners-check-issue-narrow", {{"fdi", num(issue.fdi)}, {"mm", fixed(issue.width_mm, 1)}});
    case sc::IssueKind::Wide:
      return messages::tr("aligners-check-issue-wide", {{"fdi", num(issue.fdi)}, {"mm", fixed(issue.width_mm, 1)}});
    case sc::IssueKind::NoFold: break;
  }
  const auto apart = kept_apart(report, arch);
  if (std::find(apart.begin(), apart.end(), std::pair{issue.a, issue.b}) != apart.end()) {
    const auto& sa = report.spans.at(issue.a);
    const auto& sb = report.spans.at(issue.b);
    // The width over both crowns together, from the outermost start to the outermost end. Spans of
    // 10.0 to 17.0 and 16.5 to 23.5 give 13.5 mm, so an overlap is not counted twice.
    const double mm = std::max(sa.second, sb.second) - std::min(sa.first, sb.first);
    return messages::tr("aligners-check-issue-kept-apart", {{"a", num(issue.a)}, {"b", num(issue.b)}, {"mm", fixed(mm, 1)}});
  }
  return messages::tr("aligners-check-issue-no-fold", {{"a", num(issue.a)}, {"b", num(issue.b)}, {"mm", fixed(issue.len_mm, 0)}});
}

std::string describe_action(const sc::Action& action) {
  switch (action.kind) {
    case sc::ActionKind::Drop: return messages::tr("aligners-check-act-drop", {{"fdi", num(action.fdi)}});
    case sc::ActionKind::Merge:
      return messages::tr("aligners-check-act-merge", {{"keep", num(action.keep)}, {"drop", num(action.drop)}});
    // Split leaves the switch and uses the return below it, so the function has a return value on
    // every path.
    case sc::ActionKind::Split: break;
  }
  return messages::tr("aligners-check-act-split", {{"fdi", num(action.fdi)}});
}

std::string describe_note(const sc::NumberNote& note) {
  if (note.kind == sc::NoteKind::OnePremolar)
    return messages::tr("aligners-check-note-one-premolar", {{"quadrant", num(note.quadrant)}, {"fdi", num(note.fdi)}});
  // Each pair becomes one "a or b" text in the user's language, and the texts are joined with
  // commas.
  std::string pairs;
  for (const auto& [a, b] : note.pairs)
    pairs += (pairs.empty() ? "" : ", ") + messages::tr("aligners-check-or", {{"a", num(a)}, {"b", num(b)}});
  return messages::tr("aligners-check-note-uncertain", {{"pairs", pairs}});
}

qv_module_api::CommandResult<qv_module_api::RunOutput> run_check(const qv_case::CaseState& state, const Value& params,
                                                                 const qv_jobs::JobCtx& ctx) {
  loader();
  auto p = read_params(params);
  if (!p) return std::unexpected(CommandError::invalid("parameters: " + p.error().message()));
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  // Numbers that are no valid teeth are refused before the case is copied and before any
  // segmentation is started.
  for (uint8_t n : p->missing)
    if (auto ok = qva_module::manual::common::fdi_of(n); !ok) return std::unexpected(std::move(ok.error()));
  qv_case::CaseState working = state;
  Value out = Value::object();
  Value skipped = Value::array();
  std::vector<std::string_view> cleared;
  std::vector<Arch> list = p->arch == tt::Which::Upper   ? std::vector<Arch>{Arch::Upper}
                           : p->arch == tt::Which::Lower ? std::vector<Arch>{Arch::Lower}
                                                         : std::vector<Arch>{Arch::Upper, Arch::Lower};
  for (Arch a : list) {
    auto r = check_arch(working, a, *p, cleared, ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) {
      // An arch asked for by name must be segmented. With "all" a missing arch is passed over, and
      // the check fails below only if neither arch gave a result or was skipped.
      if (p->arch != tt::Which::All) return std::unexpected(messages::not_segmented(a));
      continue;
    }
    if ((*r)->contains("skipped") && (*r)->at("skipped") == Value(true)) skipped.push_back(name_of(a));
    else out[name_of(a)] = std::move(**r);
  }
  if (out.empty() && skipped.empty()) return std::unexpected(messages::none_segmented());
  // Blobs that the input case refers to and the result no longer does are collected by comparing
  // the two at the end, which covers every round at once. finish_blobs gets them together with the
  // new case.
  const auto now = working.referenced_blobs();
  qva_module::manual::common::Dropped gone;
  for (const auto& b : state.referenced_blobs())
    if (!now.contains(b)) gone.push_back(b);
  qva_module::manual::common::finish_blobs(working, gone);
  // Added after the test for an empty result, since this key would make out non-empty and hide the
  // case where no arch is segmented.
  out["skipped"] = std::move(skipped);
  Value inv = Value::array();
  for (auto n : segmentation::in_cleared_order(cleared)) inv.push_back(std::string(n));
  out["invalidated"] = std::move(inv);
  return qv_module_api::RunOutput{std::move(working), std::move(out)};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.preparation.segmentation.check", "aligners-cmd-segmentation-check",
           "aligners-cmd-segmentation-check-doc", params_schema, run_check}};
}

}  // namespace qva_module::commands::seed_check
