/*
 * Draws the staging step: its limits and calendar form, the slowing of single teeth, and the
 * result text with a treatment calendar worked out on the spot. params() gathers edits in a patch
 * for host.run, while corrections() sends one tooth's speed through host.run_manual. results()
 * turns the stored staging summary into lines and adds collision and warning blocks below. Text
 * and slider values that are not yet applied are held in PanelState, because the widgets are
 * redrawn from stored data on each frame.
 */
#include "qv_workspace/panels/staging.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "qv_base/text.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qva_algo/schedule/calendar.hpp"

namespace qv_workspace::staging {

using qv_case::ScanRole;
using qv_json::Value;
namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;
namespace schedule = qva_algo::schedule;

namespace {

// The wall clock shifted by the local zone's offset, so that its UTC day is
// the user's own calendar day.
int64_t local_seconds() {
  // tm_gmtoff is the zone's offset in seconds east of UTC. At 23:30 UTC in a zone two hours ahead,
  // 7200 is added and the result falls on the next day, as the user's calendar does. If the
  // conversion fails, plain UTC is used.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return static_cast<int64_t>(now);
  return static_cast<int64_t>(now) + local.tm_gmtoff;
}

// Unlike form::SliderSpec this also holds the limits, which range_of() hands out. The reset value
// isn't stored here, since it comes from the default settings.
struct SliderRow {
  std::string_view key, label, unit;
  float min, max, step;
  unsigned decimals;
};
// params() draws the first six in a loop and the seventh by index after the collision flag, so a
// row inserted or moved here needs a matching change there.
constexpr SliderRow kSliders[] = {
    {"step_linear_mm", "ws-stg-step-linear", "mm", 0.05f, 0.5f, 0.01f, 2},
    {"step_vertical_mm", "ws-stg-step-vertical", "mm", 0.05f, 0.5f, 0.01f, 2},
    {"step_rotation_deg", "ws-stg-step-rotation", "°", 0.25f, 4.0f, 0.05f, 2},
    {"step_rotation_round_deg", "ws-stg-step-rotation-round", "°", 0.25f, 4.0f, 0.05f, 2},
    {"step_angular_deg", "ws-stg-step-angular", "°", 0.1f, 3.0f, 0.05f, 2},
    {"max_crown_step_mm", "ws-stg-max-crown-step", "mm", 0.05f, 0.6f, 0.01f, 2},
    {"collision_tol_mm", "ws-stg-collision-tol", "mm", 0.0f, 0.5f, 0.01f, 2},
};

const form::ChoiceSpec& perio_choice() {
  static const form::ChoiceSpec c{"perio",
                                  "ws-stg-perio",
                                  {{"healthy", "ws-stg-perio-healthy"},
                                   {"stage1", "ws-stg-perio-stage1"},
                                   {"stage2", "ws-stg-perio-stage2"},
                                   {"stage3", "ws-stg-perio-stage3"}}};
  return c;
}
// The values must agree with kKnown in result_lines(), which builds the label key from the value:
// "max_velocity" becomes "ws-stg-pattern-max-velocity".
const form::ChoiceSpec& pattern_choice() {
  static const form::ChoiceSpec c{"pattern",
                                  "ws-stg-pattern",
                                  {{"auto", "ws-stg-pattern-auto"},
                                   {"proportional", "ws-stg-pattern-proportional"},
                                   {"max_velocity", "ws-stg-pattern-max-velocity"},
                                   {"sequential_distal", "ws-stg-pattern-sequential-distal"},
                                   {"structured", "ws-stg-pattern-structured"}}};
  return c;
}
const form::ChoiceSpec& policy_choice() {
  static const form::ChoiceSpec c{
      "interval_policy", "ws-stg-policy", {{"fixed", "ws-stg-policy-fixed"}, {"adaptive", "ws-stg-policy-adaptive"}}};
  return c;
}

// Stored values use underscores and translation keys use dashes, so this bridges the two.
std::string dashes(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Limits and reset go through range_of() and not straight from the row, so the form and other
// callers of range_of() agree on them.
void slider_row(qv_ui::Ui& ui, const SliderRow& row, double stored, panels::PanelState& st, form::Patch& patch) {
  const Range r = range_of(row.key);
  form::slider(ui, stored, {r.min, r.max, r.reset}, {row.key, row.label, row.unit, row.decimals, row.step},
               st.slider_drag, patch);
}

}  // namespace

std::vector<form::ChoiceSpec> choices() { return {perio_choice(), pattern_choice(), policy_choice()}; }
// interval_days isn't in kSliders, because params() draws it in the calendar group and only under
// the fixed policy, so it is added by hand with whole-number steps.
std::vector<form::SliderSpec> sliders() {
  std::vector<form::SliderSpec> out{{"interval_days", "ws-stg-days", "", 0, 1}};
  for (const auto& r : kSliders) out.push_back({r.key, r.label, r.unit, r.decimals, r.step});
  return out;
}

// Gives the lower limit, upper limit and reset value for a setting. Row limits come from kSliders
// and the reset from a default StagingSettings, falling back to the row's minimum when no number
// is found. A name that matches nothing gets 0 to 1, so callers always receive a usable range.
Range range_of(std::string_view name) {
  if (name == "interval_days") return {5, 21, 14};
  const qva_model::StagingSettings defaults;
  for (const auto& row : kSliders)
    if (row.key == name) {
      const auto d = defaults.number(name);
      return {row.min, row.max, d ? static_cast<float>(*d) : row.min};
    }
  return {0, 1, static_cast<float>(defaults.number(name).value_or(0))};
}

Value speed_patch(uint8_t tooth, float speed) {
  // Rounding is done in double so that the slider's float noise isn't stored: 0.35f is about
  // 0.34999999 as a double and is sent as 0.35.
  const double r = std::round(static_cast<double>(speed) * 100.0) / 100.0;
  Value out = Value::object();
  out["fdi"] = tooth;
  // Full speed is sent as an empty value instead of a number, which is how the reset button asks
  // for normal speed. After rounding, 0.996 is 1.00 and counts as full, while 0.994 is 0.99 and
  // stays a number.
  out["speed"] = r >= 0.999 ? Value() : Value(r);
  return out;
}

// The teeth come out in map order, so the text doesn't change between frames for the same speeds.
std::string slowed_list(const std::map<qv_case::Fdi, double>& speeds) {
  std::string out;
  for (const auto& [t, v] : speeds) {
    if (!out.empty()) out += ", ";
    out += t.to_string() + " (" + num(v, 2) + ")";
  }
  return out;
}

void group_title(qv_ui::Ui& ui, std::string_view key) {
  kit::space(ui, 6);
  kit::title(ui, leaf::t(key), 12);
  kit::space(ui, 2);
}

// The date is a parameter, so the function reads no clock itself and the same input gives the same
// lines. In simple mode the pattern, slowed teeth and overcorrection lines are left out.
std::vector<form::ResultLine> result_lines(const qva_model::AlignersState& s, const schedule::Date& today,
                                           bool advanced) {
  std::vector<form::ResultLine> out;
  const bool headings = s.staging_results.size() > 1;
  for (const auto& [role, sum] : s.staging_results) {
    if (role != ScanRole::Upper && role != ScanRole::Lower) continue;
    if (headings)
      out.push_back({leaf::t(role == ScanRole::Upper ? "ws-setup-result-upper" : "ws-setup-result-lower"), true});
    out.push_back({leaf::tr_args("ws-stg-result-aligners", {{"n", std::to_string(sum.aligners)}})});

    const auto arch = role == ScanRole::Upper ? qva_algo::anatomy::Arch::Upper : qva_algo::anatomy::Arch::Lower;
    const schedule::Input input = schedule::input_from_stages(arch, s.stages, s.attachment_teeth(role));
    // With no active stage there is nothing to schedule, and the days and dates are left out. The
    // same happens when the schedule can't be computed; the aligner count above is shown
    // regardless.
    if (input.n_active > 0) {
      schedule::Params p = schedule::Params::defaults();
      // A stored start date wins. Without one the calendar starts today, so the dates shown move
      // on with each day.
      p.start_date = s.settings.start_date ? *s.settings.start_date : today.to_iso();
      p.wear_hours = s.settings.wear_hours;
      p.interval_days = s.settings.interval_days;
      p.policy = s.settings.interval_policy;
      if (auto cal = schedule::run(input, p)) {
        // 30.44 is the average month length in days, so 280 days are shown as 9.2 months.
        out.push_back({leaf::tr_args("ws-stg-result-days", {{"days", std::to_string(cal->total_days)},
                                                             {"months", num(cal->total_days / 30.44, 1)}})});
        out.push_back({leaf::tr_args("ws-stg-result-dates", {{"start", cal->start.dmy()},
                                                              {"end", cal->end.dmy()},
                                                              {"hours", num(cal->wear_hours, 0)}})});
      }
    }
    if (advanced) {
      std::string pattern;
      // Serialising the enum gives the same text that the form's choice uses. A value outside
      // kKnown is shown as it is, since no label key is known for it.
      if (auto v = qv_json::to_value(sum.pattern); v && v->is_string()) pattern = v->get<std::string>();
      static constexpr std::string_view kKnown[] = {"auto", "proportional", "max_velocity", "sequential_distal",
                                                    "structured"};
      const bool known = std::find(std::begin(kKnown), std::end(kKnown), pattern) != std::end(kKnown);
      const std::string pattern_text = known ? leaf::t("ws-stg-pattern-" + dashes(pattern)) : pattern;
      out.push_back({leaf::tr_args("ws-stg-result-pattern",
                                   {{"pattern", pattern_text}, {"level", leaf::t("ws-stg-level-" + dashes(sum.level))}})});
      if (!sum.slowed.empty())
        out.push_back({leaf::tr_args("ws-stg-result-slowed", {{"teeth", slowed_list(sum.slowed)}})});
    }
    const auto col = s.staging_collisions.find(role);
    // The bare count is a fallback for when no collision details are stored for this arch. With
    // details, results() passes them to plan::collision_blocks, and the count would only repeat
    // them.
    if (sum.collisions_left > 0 && (col == s.staging_collisions.end() || col->second.empty()))
      out.push_back(
          {leaf::tr_args("ws-stg-result-collisions", {{"n", std::to_string(sum.collisions_left)}}), false, true});
    if (advanced && sum.overcorrection) out.push_back({leaf::t("ws-stg-result-overcorrection")});
  }
  return out;
}

void params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  const bool advanced = kit::advanced(ui);
  const auto* s = host.aligners();
  const qva_model::Settings settings = s ? s->settings : qva_model::Settings{};
  Value values = Value::object();
  if (auto v = qv_json::to_value(settings.staging); v && v->is_object()) values = std::move(*v);
  // The policy belongs to the general settings and not to the staging part serialised above, so it
  // is added by hand for policy_choice() to find.
  values["interval_policy"] = settings.interval_policy == qva_model::IntervalPolicy::Adaptive ? "adaptive" : "fixed";

  form::Patch patch;
  ui.with_id_salt("qv-workspace-staging-form", [&](qv_ui::Ui& u) {
    kit::enabled_scope(u, !host.busy, [&](qv_ui::Ui& f) {
      if (advanced) {
        form::choice(f, values, perio_choice(), patch);
        form::choice(f, values, pattern_choice(), patch);
      }
      group_title(f, "ws-stg-group-calendar");
      form::choice(f, values, policy_choice(), patch);
      // The day count applies only to the fixed policy, so the adaptive one shows a hint in place
      // of the slider.
      if (settings.interval_policy == qva_model::IntervalPolicy::Adaptive) {
        kit::caption(f, leaf::t("ws-stg-policy-adaptive-hint"));
      } else {
        const Range r = range_of("interval_days");
        form::slider(f, settings.interval_days, {r.min, r.max, r.reset}, {"interval_days", "ws-stg-days", "", 0, 1},
                     st.slider_drag, patch);
      }
      const std::string stored = settings.start_date.value_or("");
      // The field is refilled on each frame, so text being typed is taken from the pending copy.
      // Without it, each keystroke would be overwritten by the stored date.
      std::string text = st.pending_start_date.value_or(stored);
      const std::string hint = leaf::t("ws-stg-start-hint"), help = leaf::t("ws-stg-start-help");
      const auto r = w::text_input(f, leaf::t("ws-stg-start"), text, hint, help, std::nullopt);
      // The edit is sent on leaving the field, not while a half-typed date is in it. Comparing the
      // trimmed text with the stored one avoids a command when nothing changed; spaces typed into
      // an unset field trim to nothing and send nothing. Clearing a stored date sends an empty
      // start_date.
      if (r.lost_focus) {
        st.pending_start_date.reset();
        const std::string t(qv_base::trim_ascii(text));
        if (t != stored) patch = Value({{"start_date", t}});
      } else if (r.has_focus) {
        st.pending_start_date = text;
      } else {
        st.pending_start_date.reset();
      }
      if (advanced) {
        kit::space(f, 6);
        kit::collapsing(f, "ws-stg-group-limits", leaf::t("ws-stg-group-limits"), [&](qv_ui::Ui& g) {
          for (size_t i = 0; i < 6; ++i) slider_row(g, kSliders[i], settings.staging.number(kSliders[i].key).value_or(0), st, patch);
          form::flag(g, values, "collision_check", "ws-stg-collision", patch);
          slider_row(g, kSliders[6], settings.staging.collision_tol_mm, st, patch);
          form::flag(g, values, "overcorrection", "ws-stg-overcorrection", patch);
        });
      }
    });
  });
  if (advanced) {
    kit::space(ui, 6);
    kit::caption(ui, leaf::t("ws-stg-params-rerun"));
  }
  if (patch && host.run) host.run("aligners.settings.staging", std::move(*patch));
}

void corrections(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  const auto* s = host.aligners();
  const auto& pal = qv_ui::theme::colors(ui);
  kit::title(ui, leaf::t("ws-stg-slow"));
  kit::caption(ui, leaf::t("ws-stg-slow-hint"));
  kit::space(ui, 6);
  std::optional<qv_case::Fdi> tooth;
  // The selection counts only if it is a valid tooth number and this case has a frame for that
  // tooth. Otherwise the panel asks the user to pick one. A set tooth therefore also means that s
  // is non-null, which the code below relies on.
  if (host.selected_tooth && s)
    if (auto f = qv_case::Fdi::try_from(*host.selected_tooth); f && s->tooth_frames.contains(*f)) tooth = *f;
  std::optional<Value> send;
  if (tooth) {
    const uint8_t t = tooth->get();
    const auto it = s->tooth_speed.find(*tooth);
    const bool slowed = it != s->tooth_speed.end();
    w::label(ui, leaf::tr_args("ws-sel-tooth", {{"fdi", std::to_string(t)}}), fonts::medium(12), pal.text_primary);
    kit::caption(ui, slowed ? leaf::tr_args("ws-stg-slow-now", {{"speed", num(it->second, 2)}})
                            : leaf::t("ws-stg-slow-normal"));
    // An unapplied value is used only for the tooth it was set on, so selecting another tooth
    // doesn't carry it over. Next comes the stored speed, and 0.5 for a tooth that isn't slowed
    // yet.
    float v = st.pending_speed && st.pending_speed->first == t ? st.pending_speed->second
              : slowed                                         ? static_cast<float>(it->second)
                                                               : 0.5f;
    if (w::labeled_slider(ui, leaf::t("ws-stg-speed"), v, {0.2f, 1.0f}, 0.05f, 2, "", 0.5f).changed)
      st.pending_speed = std::pair{t, v};
    kit::space(ui, 4);
    // Built on each frame, because the Apply button compares the rounded value that would be sent,
    // not the raw slider position.
    Value patch = speed_patch(t, v);
    const bool number = patch["speed"].is_number();
    // At full speed the patch holds no number and Apply is off; going back to normal is left to
    // the reset button. A tooth already at 0.35 also keeps Apply off until the slider moves to
    // another hundredth.
    const bool apply_on =
        !host.busy && number && (!slowed || patch["speed"].get<double>() != it->second);
    if (w::Button(leaf::t("ws-stg-slow-apply"), w::ButtonKind::Primary).with_enabled(apply_on).show(ui).clicked &&
        apply_on)
      send = std::move(patch);
    if (slowed) {
      kit::space(ui, 4);
      if (w::Button(leaf::t("ws-stg-slow-reset")).with_enabled(!host.busy).show(ui).clicked && !host.busy)
        send = speed_patch(t, 1.0f);
    }
  } else {
    kit::caption(ui, leaf::t("ws-stg-slow-pick"));
  }
  if (s && !s->tooth_speed.empty()) {
    kit::space(ui, 6);
    kit::caption(ui, leaf::tr_args("ws-stg-slowed-list", {{"teeth", slowed_list(s->tooth_speed)}}));
  }
  if (send) {
    // Dropping the pending value makes the next frame show the stored speed, whether or not the
    // command succeeds.
    st.pending_speed.reset();
    if (host.run_manual) host.run_manual("aligners.planning.tooth-speed", std::move(*send));
  }
}

void results(qv_ui::Ui& ui, const panels::Host& host) {
  const auto* s = host.aligners();
  if (!s) return;
  // A clock supplied by the host takes precedence; otherwise the local calendar day is used, so
  // that "today" doesn't change at UTC midnight.
  const auto today = schedule::Date::today(host.clock ? host.clock : schedule::Clock(local_seconds));
  form::show_result_lines(ui, result_lines(*s, today, kit::advanced(ui)));
  plan::show_blocks(ui, plan::collision_blocks(*s));
  if (host.warnings) plan::show_blocks(ui, host.warnings->staging_blocks(*s));
}

}  // namespace qv_workspace::staging
