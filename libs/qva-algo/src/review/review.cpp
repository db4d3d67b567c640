/*
 * Derives reviewable proposals from an aligner case and keeps track of what the reviewer decided
 * about them. arch_input condenses the state of one arch into a ReviewInput, and build_records
 * turns that into records for the arch and then for its teeth. store merges such a fresh set into
 * the saved records, carrying a decision over while the computed value behind it is unchanged.
 * decide and decide_all move records between pending and decided, counts sums up the result, and
 * pattern_override hands a reviewed staging pattern back to the planning side.
 */
#include "qva_algo/review/review.hpp"

#include <algorithm>
#include <cmath>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/diagnosis/classify.hpp"
#include "qva_algo/diagnosis/edit.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_algo/schedule/calendar.hpp"

namespace qva_algo::review {
namespace {

namespace classify = diagnosis::classify;
using anatomy::position;
using qv_json::Value;

// level_word picks from this list by index, so the order must stay from lightest to heaviest.
constexpr std::string_view kLevels[] = {"easy", "moderate", "difficult", "very_complex"};
constexpr std::string_view kPatterns[] = {"proportional", "structured", "sequential_distal", "max_velocity"};
constexpr std::string_view kSuitability[] = {"yes", "no"};
// Indexed by the numeric value of what risk_of returns, so the order here has to follow that enum.
constexpr std::string_view kRisk[] = {"low", "medium", "high"};
constexpr std::string_view kSegmentation[] = {"plausible", "check"};
// Entry i stands for tooth position i + 1, and the same index is used for classify::kToothTypes
// and for the match distances. The order of these lists must therefore agree.
constexpr std::string_view kTypes[] = {"central_incisor", "lateral_incisor", "canine",      "first_premolar",
                                       "second_premolar", "first_molar",     "second_molar"};

// Citation keys of each kind of record.
constexpr std::string_view kComplexityRefs[] = {"cangialosi2004", "casko1998"};
constexpr std::string_view kPatternRefs[] = {"simon2014", "ravera2016"};
constexpr std::string_view kSuitabilityRefs[] = {classify::kLimitsRef};
constexpr std::string_view kRiskDefaultRef[] = {"haouili2020"};
constexpr std::string_view kAttachmentRefs[] = {"kravitz2009", "simon2014", "haouili2020"};
constexpr std::string_view kSizeRefs[] = {"proffit2013"};

bool in_arch(Fdi f, ScanRole arch) { return qva_model::in_arch(f, arch); }

// Roles other than the two arches give nullopt, which arch_input treats as having no stages.
std::optional<anatomy::Arch> arch_of_role(ScanRole r) {
  if (r == ScanRole::Upper) return anatomy::Arch::Upper;
  if (r == ScanRole::Lower) return anatomy::Arch::Lower;
  return std::nullopt;
}

// The upper bounds belong to the lower level: 20 is easy, 21 and 40 are moderate, 41 and 60 are
// difficult, 61 is very_complex. The step at 21 is also the limit for complex_case in arch_input.
std::string_view level_word(uint32_t score) {
  if (score < 21) return kLevels[0];
  if (score <= 40) return kLevels[1];
  if (score <= 60) return kLevels[2];
  return kLevels[3];
}

Value string_array(const std::vector<std::string>& v) {
  Value a = Value::array();
  for (const std::string& s : v) a.push_back(s);
  return a;
}

// Maps the name found by the classifier to its index, which then selects the matching word in
// kTypes. A name that is not in the list falls back to index 0.
size_t type_index(std::string_view italian) {
  for (size_t i = 0; i < classify::kToothTypes.size(); ++i)
    if (classify::kToothTypes[i] == italian) return i;
  return 0;
}

// The first matching rule wins, so the order of the tests is a priority. A tooth at position 4
// turned by 20 degrees gets Rotation, but with 0.6 mm of extrusion as well it gets Extrusion.
classify::Attachment attachment_of(Fdi f, const Movement& m) {
  using classify::Attachment;
  const unsigned p = position(f);
  if (m.extrusion_mm > 0.5) return Attachment::Extrusion;
  // The sign of the turn does not matter, and exactly 15 degrees is not enough.
  if ((p == 3 || p == 4 || p == 5) && std::abs(m.rotation_deg) > 15.0) return Attachment::Rotation;
  // Positions 1 to 3 end here, so the bodily movement rule below applies from position 4 on. A
  // canine reaches this line when its rotation stayed within the limit above.
  if (p <= 3) return std::abs(m.torque_deg) > 3.0 ? Attachment::RootControl : Attachment::None;
  // Mesial movement is positive, so a value below -0.5 means that a molar travels distally by more
  // than half a millimetre.
  if (m.buccal_mm > 0.5 || (p >= 6 && m.mesial_mm < -0.5)) return Attachment::BodilyAnchorage;
  return Attachment::None;
}

// Rank along the arch; primary teeth after all permanent ones.
size_t arch_rank(Fdi f, ScanRole arch) {
  const auto order = Fdi::permanent_arch(arch == ScanRole::Upper);
  const auto it = std::find(order.begin(), order.end(), f);
  // Teeth outside the permanent order share one rank, and the stable sort in build_records leaves
  // them in their input order.
  return it == order.end() ? order.size() : static_cast<size_t>(it - order.begin());
}

}  // namespace

std::vector<std::string> strings(std::span<const std::string_view> words) {
  return {words.begin(), words.end()};
}

// A new record starts with computed, proposed and decided holding the same value, and stays
// pending until decide or store changes that. The two copies must come before the move, which
// gives the string away.
ReviewRecord record(ScanRole arch, ReviewKind kind, std::optional<Fdi> tooth, std::string value,
                    std::vector<std::string> options, Value detail, std::vector<std::string> refs) {
  ReviewRecord r;
  r.arch = arch;
  r.kind = kind;
  r.fdi = tooth;
  r.computed = value;
  r.proposed = value;
  r.decided = std::move(value);
  r.options = std::move(options);
  r.detail = std::move(detail);
  r.refs = std::move(refs);
  r.status = ReviewStatus::Pending;
  return r;
}

// --- input ------------------------------------------------------------------------

Movement movement_of(const AlignersState& state, Fdi tooth, int8_t md_sign) {
  qv_case::Pose pose;
  // A tooth without a stored pose keeps the default-constructed one.
  if (const auto it = state.setup.poses.find(tooth); it != state.setup.poses.end()) pose = it->second;
  // Canonical sign (w >= 0), angle 0 to pi.
  const Vec3 rv = scale(rotation::to_rotvec(pose.q), 57.29577951308232);
  // Mirroring the mesiodistal axis reverses the shift along it and the turns about the other two
  // axes, while the turn about the axis itself keeps its sign. Hence s is applied to mesial, tip
  // and rotation but not to torque. With md_sign -1, a shift of 0.4 becomes a mesial movement of
  // -0.4.
  const double s = md_sign < 0 ? -1.0 : 1.0;
  Movement m;
  m.mesial_mm = pose.t[0] * s;
  m.buccal_mm = pose.t[1];
  m.extrusion_mm = pose.t[2];
  m.torque_deg = -rv[0];
  m.tip_deg = rv[1] * s;
  m.rotation_deg = rv[2] * s;
  return m;
}

// Counts the stages at which the tooth's pose differs from the one before, starting from a default
// pose. Shifts of 0, 0.2, 0.2 and 0.4 mm over four stages count as 2.
uint32_t moving_aligners(const AlignersState& state, Fdi tooth) {
  std::vector<const qva_model::Stage*> stages;
  for (const auto& st : state.stages) stages.push_back(&st);
  // The stages may be stored in any order, so pointers are sorted by index and the state itself is
  // left alone.
  std::stable_sort(stages.begin(), stages.end(), [](auto* a, auto* b) { return a->index < b->index; });
  qv_case::Pose prev;
  uint32_t n = 0;
  for (const auto* st : stages) {
    const auto it = st->poses.find(tooth);
    // A stage without this tooth is skipped and prev is kept, so the next pose is compared with
    // the last known one.
    if (it == st->poses.end()) continue;
    if (!it->second.approx_eq(prev, 1e-9, 1e-9)) ++n;
    prev = it->second;
  }
  return n;
}

// Returns nullopt when the arch has no effective diagnosis, no discrepancy or no measured tooth
// that is still present. Callers get a complete input or none.
std::optional<ReviewInput> arch_input(const AlignersState& state, ScanRole arch) {
  const auto eff = diagnosis::edit::effective(state, arch);
  if (!eff) return std::nullopt;
  ReviewInput in;
  in.arch = arch;
  in.items = eff->items;
  in.score = eff->score;
  // Without manual edits the score stored with the diagnosis details takes precedence over the one
  // from effective; once there are edits, the effective score stands.
  if (state.diagnosis.edits_of(arch).is_empty())
    if (const auto d = state.diagnosis.details.find(arch); d != state.diagnosis.details.end())
      in.score = d->second.catcat_score;
  const auto disc = state.diagnosis.discrepancy_mm(arch);
  if (!disc) return std::nullopt;

  std::vector<Fdi> teeth;
  for (const auto& [f, m] : state.tooth_geometry)
    if (in_arch(f, arch) && !state.missing.contains(f)) teeth.push_back(f);
  if (teeth.empty()) return std::nullopt;

  // Either a setup result for the arch or a single pose of one of its teeth counts as a setup.
  // Teeth without a pose of their own then still get a movement.
  bool has_setup = state.setup.results.contains(arch);
  for (const auto& [f, p] : state.setup.poses) has_setup = has_setup || in_arch(f, arch);
  const auto a = arch_of_role(arch);
  // The test of a guards the dereference behind it.
  const bool has_stages = a && schedule::active_stages(*a, state.stages) > 0;

  for (Fdi f : teeth) {
    const qva_model::ToothMeasures& m = state.tooth_geometry.at(f);
    ToothInput t{f, std::nullopt, m.width_md, m.width_bl, m.height};
    // Without a setup the movement stays empty, and build_records leaves out the risk and
    // attachment records. Without active stages just the aligner count is missing.
    if (has_setup) {
      Movement mv = movement_of(state, f, m.md_sign);
      if (has_stages) mv.aligners = moving_aligners(state, f);
      t.movement = mv;
    }
    in.teeth.push_back(std::move(t));
  }
  in.discrepancy_mm = *disc;
  // Lack of space is a negative discrepancy: -4.2 mm gives 4.2 mm of crowding, while +1.5 mm gives
  // 0.
  in.crowding_mm = std::max(0.0, -*disc);
  in.little_mm = state.diagnosis.little_index_mm(arch).value_or(0.0);
  in.distalization_mm = 0.0;
  in.distal_mm = 0.0;
  in.complex_case = in.score >= 21;
  return in;
}

// --- records ----------------------------------------------------------------------

std::vector<ReviewRecord> build_records(const ReviewInput& in) {
  // Records for the whole arch come first, then those of the teeth in arch order.
  std::vector<ReviewRecord> out;
  const ScanRole arch = in.arch;

  const std::string level(level_word(in.score));
  Value items = {{"crowding", in.items.crowding},
                 {"rotations", in.items.rotations},
                 {"molar_movement", in.items.molar_movement},
                 {"midline", in.items.midline},
                 {"diastema", in.items.diastema}};
  out.push_back(record(arch, ReviewKind::Complexity, std::nullopt, level, strings(kLevels),
                       Value{{"score", in.score}, {"items", items}}, strings(kComplexityRefs)));

  // Distalization outranks the other criteria. The limits are strict, so 3.0 mm of crowding alone
  // stays proportional and 3.1 mm becomes structured. The option max_velocity is offered to the
  // reviewer but not proposed here.
  std::string_view pattern = "proportional";
  if (in.distalization_mm > 0.5)
    pattern = "sequential_distal";
  else if (in.crowding_mm > 3.0 || in.complex_case || in.little_mm > 6.0)
    pattern = "structured";
  out.push_back(record(arch, ReviewKind::StagingPattern, std::nullopt, std::string(pattern), strings(kPatterns),
                       Value{{"distalization_mm", in.distalization_mm},
                             {"crowding_mm", in.crowding_mm},
                             {"little_mm", in.little_mm},
                             {"level", level}},
                       strings(kPatternRefs)));

  // An empty list of problems means "yes"; otherwise the problems go into the detail to explain
  // the "no".
  const auto problems = classify::suitability_problems(in.discrepancy_mm, in.distal_mm);
  out.push_back(record(arch, ReviewKind::AlignerSuitability, std::nullopt, problems.empty() ? "yes" : "no",
                       strings(kSuitability),
                       Value{{"discrepancy_mm", in.discrepancy_mm},
                             {"distal_mm", in.distal_mm},
                             {"problems", string_array(problems)}},
                       strings(kSuitabilityRefs)));

  // The input is const, so pointers are sorted instead of the teeth.
  std::vector<const ToothInput*> teeth;
  for (const ToothInput& t : in.teeth) teeth.push_back(&t);
  std::stable_sort(teeth.begin(), teeth.end(),
                   [&](auto* a, auto* b) { return arch_rank(a->fdi, arch) < arch_rank(b->fdi, arch); });

  for (const ToothInput* t : teeth) {
    const Fdi f = t->fdi;
    if (const auto& mv = t->movement) {
      const classify::MovementInput mi{mv->rotation_deg, mv->extrusion_mm, mv->torque_deg, mv->buccal_mm,
                                       mv->mesial_mm};
      const auto flags = classify::movement_flags(f, mi);
      // Several flags may cite the same source; it is listed once, at the place of its first
      // mention.
      std::vector<std::string> keys, refs;
      for (const auto& fl : flags) {
        keys.push_back(fl.key);
        for (const std::string& r : fl.refs)
          if (std::find(refs.begin(), refs.end(), r) == refs.end()) refs.push_back(r);
      }
      if (refs.empty()) refs = strings(kRiskDefaultRef);
      const Value movement = Value::array(
          {mv->mesial_mm, mv->buccal_mm, mv->extrusion_mm, mv->torque_deg, mv->tip_deg, mv->rotation_deg});
      // An explicit null tells an unknown number of aligners from a count of 0.
      const Value aligners = mv->aligners ? Value(*mv->aligners) : Value(nullptr);
      out.push_back(record(arch, ReviewKind::MovementRisk, f,
                           std::string(kRisk[static_cast<size_t>(classify::risk_of(flags))]), strings(kRisk),
                           Value{{"movement", movement}, {"aligners", aligners}, {"flags", string_array(keys)}},
                           std::move(refs)));
      out.push_back(record(arch, ReviewKind::Attachment, f, std::string(classify::attachment_text(attachment_of(f, *mv))),
                           strings(classify::kAttachments), Value::object(), strings(kAttachmentRefs)));
    }

    const auto [tmd, tbl] = anatomy::typical_diameters(f);
    const auto seg = classify::segmentation_problems(f, t->width_md, t->width_bl, t->height);
    out.push_back(record(arch, ReviewKind::Segmentation, f, seg.empty() ? "plausible" : "check",
                         strings(kSegmentation),
                         Value{{"width_md", t->width_md},
                               {"width_bl", t->width_bl},
                               {"height", t->height},
                               {"typical_md", tmd},
                               {"typical_bl", tbl},
                               {"problems", string_array(seg)}},
                         strings(kSizeRefs)));

    // Positions beyond 7 share the last type: position 8 gives min(8, 7) - 1 = 6, second_molar,
    // and position 1 gives 0.
    const size_t assigned = std::min<size_t>(position(f), 7) - 1;
    const auto match = classify::tooth_type(f, t->width_md, t->width_bl);
    const size_t nearest = type_index(match.name);
    ReviewRecord r = record(arch, ReviewKind::ToothType, f, std::string(kTypes[assigned]), strings(kTypes),
                            Value{{"nearest", kTypes[nearest]},
                                  {"distance_nearest", match.distances[nearest]},
                                  {"distance_assigned", match.distances[assigned]}},
                            strings(kSizeRefs));
    // The tooth number is questioned when the assigned type fits clearly worse than the nearest
    // one. Distances of 2.5 and 1.2 differ by 1.3 and set the note, 2.5 and 1.8 do not. decide_all
    // passes over records with a note, so these need an individual decision.
    if (nearest != assigned && match.distances[assigned] > match.distances[nearest] + 1.0) r.note = "check_numbering";
    out.push_back(std::move(r));
  }
  return out;
}

// Replaces whole arches: an old record goes as soon as fresh holds a record of its arch, even if
// no new record has its key. With an empty fresh the old records stay.
std::vector<ReviewRecord> store(const std::vector<ReviewRecord>& old, std::vector<ReviewRecord> fresh) {
  std::vector<ReviewRecord> out;
  for (const ReviewRecord& r : old) {
    const bool replaced = std::any_of(fresh.begin(), fresh.end(), [&](const ReviewRecord& n) { return n.arch == r.arch; });
    if (!replaced) out.push_back(r);
  }
  for (ReviewRecord& n : fresh) {
    const std::string key = n.key();
    // The lookup has to use old, since out no longer holds the records of this arch.
    const auto prev = std::find_if(old.begin(), old.end(), [&](const ReviewRecord& o) { return o.key() == key; });
    // A decision survives while the computed value it was made on is the same. If that value
    // changed, the record goes back to pending with the new proposal.
    if (prev != old.end() && prev->computed == n.computed && prev->status != ReviewStatus::Pending) {
      n.status = prev->status;
      n.decided = prev->decided;
      n.decided_at = prev->decided_at;
    } else {
      n.status = ReviewStatus::Pending;
      n.decided = n.proposed;
      n.decided_at.reset();
    }
    out.push_back(std::move(n));
  }
  // Puts the upper arch's records last while both groups keep their inner order.
  std::stable_partition(out.begin(), out.end(), [](const ReviewRecord& r) { return r.arch != ScanRole::Upper; });
  return out;
}

// --- decisions --------------------------------------------------------------------

std::string ReviewError::message() const {
  std::string list;
  for (const std::string& o : options) list += (list.empty() ? "" : ", ") + o;
  return "'" + text + "' is not an option of " + key + " (" + list + ")";
}

// The status tells how the decided value relates to the proposal, and reset returns the record to
// its undecided state. A failed Set leaves the record untouched because the option is checked
// before the first write.
std::expected<void, ReviewError> decide(ReviewRecord& r, const Decision& d, uint64_t time) {
  switch (d.kind) {
    case Decision::Kind::Confirm:
      r.decided = r.proposed;
      r.status = ReviewStatus::Accepted;
      r.decided_at = time;
      break;
    case Decision::Kind::Computed:
      r.decided = r.computed;
      // Falling back to the computed value rejects the proposal only if the two differ; otherwise
      // it amounts to accepting it.
      r.status = r.proposed == r.computed ? ReviewStatus::Accepted : ReviewStatus::Rejected;
      r.decided_at = time;
      break;
    case Decision::Kind::Set:
      if (std::find(r.options.begin(), r.options.end(), d.text) == r.options.end())
        return std::unexpected(ReviewError{r.key(), d.text, r.options});
      r.decided = d.text;
      // Choosing the proposed word by hand counts as accepted, not as modified.
      r.status = d.text == r.proposed ? ReviewStatus::Accepted : ReviewStatus::Modified;
      r.decided_at = time;
      break;
    case Decision::Kind::Reset:
      r.decided = r.proposed;
      r.status = ReviewStatus::Pending;
      r.decided_at.reset();
      break;
  }
  return {};
}

// Confirms the proposals of pending records without a note and returns how many there were.
// Confirming has no error path, so the result of decide can be dropped.
uint32_t decide_all(std::vector<ReviewRecord>& records, uint64_t time) {
  uint32_t n = 0;
  for (ReviewRecord& r : records)
    if (r.status == ReviewStatus::Pending && !r.note) {
      (void)decide(r, Decision::confirm(), time);
      ++n;
    }
  return n;
}

Counts counts(std::span<const ReviewRecord> records) {
  Counts c;
  for (const ReviewRecord& r : records) {
    switch (r.status) {
      case ReviewStatus::Pending: ++c.pending; break;
      case ReviewStatus::Accepted: ++c.accepted; break;
      case ReviewStatus::Rejected: ++c.rejected; break;
      case ReviewStatus::Modified: ++c.modified; break;
    }
    // Notes are counted besides the status, so a record with a note appears in two of the numbers.
    if (r.note) ++c.notes;
  }
  return c;
}

Value Counts::to_json() const {
  return {{"pending", pending}, {"accepted", accepted}, {"rejected", rejected}, {"modified", modified}, {"notes", notes}};
}

// Accepts the words of kPatterns exactly as spelled; other text gives nullopt.
std::optional<Pattern> pattern_of(std::string_view text) {
  if (text == "proportional") return Pattern::Proportional;
  if (text == "max_velocity") return Pattern::MaxVelocity;
  if (text == "sequential_distal") return Pattern::SequentialDistal;
  if (text == "structured") return Pattern::Structured;
  return std::nullopt;
}

// Returns a pattern only if the review calls for a change. A missing value, an unknown word and
// the current pattern all give nullopt, so the caller can keep what it has.
std::optional<Pattern> pattern_override(const AlignersState& state, ScanRole arch, Pattern current) {
  const auto v = state.review_value(arch, ReviewKind::StagingPattern, std::nullopt);
  if (!v) return std::nullopt;
  const auto p = pattern_of(*v);
  if (!p || *p == current) return std::nullopt;
  return p;
}

}  // namespace qva_algo::review
