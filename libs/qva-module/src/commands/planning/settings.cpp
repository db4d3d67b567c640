/*
 * Changes the stored staging settings and the relative speed of single teeth, and builds the JSON
 * schemas of both parameter sets. Each run function parses its parameters strictly, looks for
 * cancellation, then edits a copy of the module's record. That copy goes into a copy of the case
 * only after the checks have passed, so a refused call leaves the given case as it was. A settings
 * change only stores values, whereas a speed change goes on to stage the tooth's arch again when
 * that arch has a setup pose.
 */
#include <cmath>

#include "qv_base/numtext.hpp"
#include "qv_module_api/schema.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_algo/staging/params.hpp"
#include "qva_model/describe.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "strict.hpp"
#include "../common.hpp"

namespace qva_module::commands::staging {

namespace {

using qv_json::Value;
using qv_module_api::schema::Schema;

using qva_module::commands::detail::json_of;

// Unicode white space at either end.
std::string trim_unicode(const std::string& text) {
  // Tells whether the character that starts at byte i is white space and sets len to its length in
  // UTF-8 bytes. The bytes C2 A0, a no-break space, give true with len 2.
  auto space_at = [&](size_t i, size_t& len) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    len = 1;
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
    // A byte past the end reads as 0, which matches none of the patterns below, so a sequence cut
    // off at the end of the text does not count as white space.
    auto next = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    // U+0085 and U+00A0.
    if (c == 0xc2 && (next(1) == 0x85 || next(1) == 0xa0)) return len = 2, true;
    // U+1680.
    if (c == 0xe1 && next(1) == 0x9a && next(2) == 0x80) return len = 3, true;
    // U+2000 to U+200A, then U+2028, U+2029 and U+202F.
    if (c == 0xe2 && next(1) == 0x80 && ((next(2) >= 0x80 && next(2) <= 0x8a) || next(2) == 0xa8 ||
                                         next(2) == 0xa9 || next(2) == 0xaf))
      return len = 3, true;
    // U+205F.
    if (c == 0xe2 && next(1) == 0x81 && next(2) == 0x9f) return len = 3, true;
    // U+3000.
    if (c == 0xe3 && next(1) == 0x80 && next(2) == 0x80) return len = 3, true;
    return false;
  };
  // From the front, b moves on by whole characters, so it ends on a character start. A text of
  // white space only leaves b at the end, and the result is empty.
  size_t b = 0, len = 0;
  while (b < text.size() && space_at(b, len)) b += len;
  size_t e = text.size();
  // Going backwards needs more care, since the last byte may be the tail of a longer character.
  // The loop stops at b, so the two ends never cross.
  while (e > b) {
    // Step back to the start of the last character.
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(text[k]) & 0xc0) == 0x80) --k;
    // The white space must reach exactly to e. With a space followed by a stray byte 0x80, k lands
    // on the space and k + 1 falls short of e, so the trim stops and both bytes stay in the text.
    if (!space_at(k, len) || k + len != e) break;
    e = k;
  }
  return text.substr(b, e - b);
}

// The settings as the command returns them. A start date that is not set appears as null instead
// of being left out, and the setup settings in the same record are not included.
Value settings_json(const qva_model::Settings& s) {
  Value out = Value::object();
  out["interval_days"] = s.interval_days;
  out["interval_policy"] = json_of(s.interval_policy);
  out["staging"] = json_of(s.staging);
  out["start_date"] = s.start_date ? Value(*s.start_date) : Value();
  return out;
}

// The tens digit of an FDI number is the quadrant: 1 and 2 are upper permanent teeth, 5 and 6
// upper deciduous ones. Tooth 26 gives 2, so upper; tooth 36 gives 3, so lower. Other digits also
// come out as lower, so the number must be validated first.
bool upper_tooth(uint8_t n) {
  const unsigned q = n / 10u;
  return q == 1 || q == 2 || q == 5 || q == 6;
}

}  // namespace

// Both ends are allowed: 5 and 21 pass, 4 and 22 are refused with the limits in the message.
CommandResult<uint32_t> check_interval_days(uint32_t days) {
  if (days >= 5 && days <= 21) return days;
  return std::unexpected(messages::invalid(
      "aligners-err-staging-settings-range",
      {{"name", "interval_days"}, {"value", std::to_string(days)}, {"min", "5"}, {"max", "21"}}));
}

// Every member is nullable with null as its default, so leaving a member out and giving null are
// the same to a client: the stored value stays.
Value settings_schema() {
  auto num = [](std::string_view d) { return Schema::number().nullable().description(d).default_value(Value()); };
  auto flag = [](std::string_view d) { return Schema::boolean().nullable().description(d).default_value(Value()); };
  auto pick = [](std::string_view def, std::string_view d) {
    return Schema::ref(def).nullable().description(d).default_value(Value());
  };
  Value v =
      Schema::object()
          .title("SettingsPatch")
          .description(
              "Parameters of `aligners.settings.staging`: the settings to change. The others\nstay as they are; each "
              "number must lie inside its range.")
          .property("perio", pick("PerioStage", "Periodontal condition (`healthy`, `stage1`, `stage2`, `stage3`)."))
          .property("pattern", pick("StagingPattern",
                                    "Distribution pattern (`auto`, `proportional`, `max_velocity`,\n"
                                    "`sequential_distal`, `structured`)."))
          .property("step_linear_mm", num("Largest translation per aligner (0.05-0.5 mm)."))
          .property("step_vertical_mm", num("Largest intrusion or extrusion per aligner (0.05-0.5 mm)."))
          .property("step_rotation_deg", num("Largest rotation per aligner (0.25-4 degrees)."))
          .property("step_rotation_round_deg",
                    num("Largest rotation per aligner of canines and premolars (0.25-4 degrees)."))
          .property("step_angular_deg", num("Largest torque and tip per aligner (0.1-3 degrees)."))
          .property("max_crown_step_mm", num("Largest move of any crown point per aligner (0.05-0.6 mm)."))
          .property("collision_check", flag("Delay the teeth that would collide with a neighbour."))
          .property("collision_tol_mm", num("Contact tolerated between neighbouring crowns (0-0.5 mm)."))
          .property("overcorrection", flag("Increase the final movement by the overcorrection fractions."))
          .property("interval_policy",
                    pick("IntervalPolicy", "How the days of wear are chosen (`fixed`, `adaptive`)."))
          .property("interval_days", Schema::integer<uint32_t>()
                                         .nullable()
                                         .description("Days each aligner is worn with the fixed calendar (5-21).")
                                         .default_value(Value()))
          .property("start_date",
                    Schema::string()
                        .nullable()
                        .description("Delivery date of the first aligner, `YYYY-MM-DD`; empty: the day the\ncalendar "
                                     "is made.")
                        .default_value(Value()))
          .additional_properties(false)
          .root();
  // The pick members above refer to these definitions by name. They are added to the finished
  // root, and without them the references would lead nowhere.
  v["$defs"]["PerioStage"] = qva_model::enum_schema<qva_model::PerioStage>();
  v["$defs"]["StagingPattern"] = qva_model::enum_schema<qva_model::StagingPattern>();
  v["$defs"]["IntervalPolicy"] = qva_model::enum_schema<qva_model::IntervalPolicy>();
  return v;
}

// Only the tooth number is required. A missing speed has the same effect as null: the tooth goes
// back to normal speed.
Value tooth_speed_schema() {
  return Schema::object()
      .title("ToothSpeedParams")
      .description("Parameters of `aligners.planning.tooth-speed`.")
      .property("fdi", Schema::integer<uint8_t>().description("The tooth (FDI number)."), Schema::Required)
      .property("speed", Schema::number()
                             .nullable()
                             .description("Relative speed, 0.2 to 1 (0.5: half the movement per aligner); null\nor 1: "
                                          "the normal speed.")
                             .default_value(Value()))
      .additional_properties(false)
      .root();
}

// Lays the given members over the stored settings and returns the whole result. No aligners are
// staged again here.
CommandResult<RunOutput> run_settings(const qv_case::CaseState& state, const Value& params,
                                      const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<SettingsPatch>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  // The changes gather in st, apart from s, and are written back only when the days and the date
  // have been accepted too.
  qva_model::StagingSettings st = s.settings.staging;
  if (p->perio) st.perio = *p->perio;
  if (p->pattern) st.pattern = *p->pattern;
  if (p->step_linear_mm) st.step_linear_mm = *p->step_linear_mm;
  if (p->step_vertical_mm) st.step_vertical_mm = *p->step_vertical_mm;
  if (p->step_rotation_deg) st.step_rotation_deg = *p->step_rotation_deg;
  if (p->step_rotation_round_deg) st.step_rotation_round_deg = *p->step_rotation_round_deg;
  if (p->step_angular_deg) st.step_angular_deg = *p->step_angular_deg;
  if (p->max_crown_step_mm) st.max_crown_step_mm = *p->max_crown_step_mm;
  if (p->collision_check) st.collision_check = *p->collision_check;
  if (p->collision_tol_mm) st.collision_tol_mm = *p->collision_tol_mm;
  if (p->overcorrection) st.overcorrection = *p->overcorrection;
  // The merged record is checked, not just the given members, because it is the merged record that
  // gets stored.
  if (auto ok = check_staging_settings(st); !ok) return std::unexpected(ok.error());

  // Without a new value the stored interval goes through the same check, so a stored number
  // outside 5 to 21 refuses the change until a valid one is given.
  auto days = check_interval_days(p->interval_days.value_or(s.settings.interval_days));
  if (!days) return std::unexpected(days.error());

  // Three cases: no start_date given keeps the stored date, a blank text clears it, and anything
  // else must parse as a date.
  std::optional<std::string> start = s.settings.start_date;
  if (p->start_date) {
    const std::string text = trim_unicode(*p->start_date);
    if (text.empty()) {
      start.reset();
    } else {
      const auto date = qva_algo::schedule::Date::parse(text);
      if (!date) return std::unexpected(messages::invalid("aligners-err-start-date", {{"value", text}}));
      // The date is stored as to_iso writes it, not as it was typed.
      start = date->to_iso();
    }
  }

  s.settings.staging = st;
  s.settings.interval_days = *days;
  if (p->interval_policy) s.settings.interval_policy = *p->interval_policy;
  s.settings.start_date = start;
  // The output must be built before s is moved into the module state below.
  Value out = settings_json(s.settings);
  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return RunOutput{std::move(next), std::move(out)};
}

// Stores or removes the speed of one tooth, then stages its arch again if there is a setup to
// stage.
CommandResult<RunOutput> run_tooth_speed(const qv_case::CaseState& state, const Value& params,
                                         const qv_jobs::JobCtx& ctx) {
  auto p = planning::strict_params<ToothSpeedParams>(params);
  if (!p) return std::unexpected(p.error());
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto data = aligners_data(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);

  // The number must be a valid FDI number and the tooth must have a stored frame. The validity
  // test comes first because the lookup dereferences tooth.
  const auto tooth = Fdi::try_from(p->fdi);
  if (!tooth || !s.tooth_frames.contains(*tooth))
    return std::unexpected(
        messages::invalid("aligners-err-tooth-speed-no-tooth", {{"fdi", std::to_string(unsigned{p->fdi})}}));

  // Stays null when the tooth ends up at normal speed, so the output shows what was stored rather
  // than what was asked for.
  Value speed_out;
  if (!p->speed) {
    s.tooth_speed.erase(*tooth);
  } else {
    const double v = *p->speed;
    // NaN fails both comparisons, so it has to be caught by isfinite. The limits are widened by
    // about 1e-9 so that a value like 0.1999999995, off by floating-point error, is still
    // accepted; rounding then makes it 0.2.
    if (!std::isfinite(v) || v < 0.199999999 || v > 1.000000001)
      return std::unexpected(messages::invalid("aligners-err-tooth-speed-range",
                                               {{"value", qv_base::num_plain(v)}, {"min", "0.2"}, {"max", "1"}}));
    // Two decimals are kept: 0.333 is stored as 0.33, while 0.996 becomes 1 and counts as normal
    // speed.
    const double rounded = std::round(v * 100.0) / 100.0;
    // Normal speed is kept as no entry at all, so 1 and null leave the same record behind.
    if (rounded < 0.999) {
      s.tooth_speed[*tooth] = rounded;
      speed_out = rounded;
    } else {
      s.tooth_speed.erase(*tooth);
    }
  }

  const Arch arch = upper_tooth(p->fdi) ? Arch::Upper : Arch::Lower;
  bool has_setup = false;
  // One pose in the tooth's arch is enough; poses of the other arch do not count.
  for (const auto& [t, _] : s.setup.poses) has_setup = has_setup || qva_algo::anatomy::arch_of(t) == arch;

  qv_case::CaseState next = state;
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  Value out = Value::object();
  out["fdi"] = p->fdi;
  out["speed"] = speed_out;
  // Without a setup in this arch the speed is only stored, and the output says so with restaged
  // false and staging null.
  if (!has_setup) {
    out["restaged"] = false;
    out["staging"] = Value();
    return RunOutput{std::move(next), std::move(out)};
  }
  // Only the arch is set; the other staging parameters keep the defaults of Params.
  Params again;
  again.arch = arch == Arch::Upper ? Which::Upper : Which::Lower;
  // Staging starts from next, which already holds the new speed. If it fails, its error is
  // returned and next is dropped, so the new speed is not kept either.
  auto staged = run_automatic(next, again, ctx);
  if (!staged) return std::unexpected(staged.error());
  out["restaged"] = true;
  out["staging"] = std::move(staged->second);
  return RunOutput{std::move(staged->first), std::move(out)};
}

}  // namespace qva_module::commands::staging
