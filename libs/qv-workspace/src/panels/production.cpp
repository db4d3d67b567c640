/*
 * Builds the production panel and the data behind it: the parameter groups, their slider ranges
 * and the choice of where each aligner ends. On each draw, params converts the case state to a
 * JSON tree of values, and the group table drives which control reads which member. Controls do
 * not write to the state; they fill a patch, and at the end of the draw one command is run with
 * it. The next draw then reads its values from the state again. Group and member keys must
 * therefore agree between the table, the ranges and the value tree.
 */
#include "qv_workspace/panels/production.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_base/text.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qva_model/bite_use.hpp"

namespace qv_workspace::production {

using qv_case::Fdi;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::Side;
namespace w = qv_ui::widgets;

namespace {

form::SliderSpec mm(std::string_view key, std::string_view label, unsigned decimals, float step) {
  return {key, label, "mm", decimals, step};
}
// Wraps one item so that it shows only while the group's member key holds value; booleans are
// compared as the words true and false.
When when(std::string_view key, std::string_view value, ProdItem inner) { return When{key, value, {std::move(inner)}}; }

// Returns a reference into v, or to one static null, so lookups can be chained without checks. Do
// not pass a temporary for v, because the result would dangle.
const Value& member_or_null(const Value& v, std::string_view key) {
  static const Value null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

double number_of(const Value& v) { return v.is_number() ? v.get<double>() : 0.0; }

const Value& default_values() {
  // Taken from a default-constructed state, so slider resets follow the model's defaults with no
  // second copy here.
  static const Value v = [] {
    const qva_model::AlignersState d;
    return qva_model::production_values(d.trim, d.settings, d.aligner_bite);
  }();
  return v;
}

}  // namespace

// Built once, on first use. The position of a group also indexes production_drag in the panel
// state, so adding groups must keep that container large enough.
const std::vector<ProdGroup>& PROD_GROUPS() {
  static const std::vector<ProdGroup> groups = [] {
    std::vector<ProdGroup> g;
    g.push_back({"trim",
                 "ws-prod-group-trim",
                 {form::ChoiceSpec{"mode",
                                   "ws-prod-trim-mode",
                                   {{"equator", "ws-prod-trim-mode-equator"},
                                    {"straight", "ws-prod-trim-mode-straight"},
                                    {"scalloped", "ws-prod-trim-mode-scalloped"},
                                    {"smooth", "ws-prod-trim-mode-smooth"}}},
                  mm("margin_gap_mm", "ws-prod-trim-margin-gap", 1, 0.1f),
                  mm("scallop_mm", "ws-prod-trim-scallop", 1, 0.1f),
                  mm("papilla_relief_mm", "ws-prod-trim-papilla", 1, 0.1f),
                  mm("recess_mm", "ws-prod-trim-recess", 1, 0.1f),
                  mm("extension_mm", "ws-prod-trim-extension", 1, 0.1f),
                  mm("equator_offset_mm", "ws-prod-trim-equator-offset", 1, 0.1f),
                  form::ChoiceSpec{"insertion_axis",
                                   "ws-prod-trim-axis",
                                   {{"vertical", "ws-prod-trim-axis-vertical"},
                                    {"common", "ws-prod-trim-axis-common"},
                                    {"per_tooth", "ws-prod-trim-axis-per-tooth"}}}}});
    g.push_back({"shell",
                 "ws-prod-group-shell",
                 {mm("shell_thickness_mm", "ws-prod-shell-thickness", 2, 0.05f),
                  mm("clearance_mm", "ws-prod-shell-clearance", 2, 0.01f),
                  mm("gum_clearance_mm", "ws-prod-shell-gum-clearance", 2, 0.05f)}});
    // The fields behind the enabled flag vanish while it is off. The code text is absent from this
    // table, as stamp_code draws it by hand after the group's items.
    g.push_back({"stamp",
                 "ws-prod-group-stamp",
                 {FlagSpec{"enabled", "ws-prod-stamp-enabled"},
                  when("enabled", "true",
                       form::ChoiceSpec{"tooth",
                                        "ws-prod-stamp-tooth",
                                        {{"M6R", "ws-prod-stamp-tooth-m6r"},
                                         {"M6L", "ws-prod-stamp-tooth-m6l"},
                                         {"M7R", "ws-prod-stamp-tooth-m7r"},
                                         {"M7L", "ws-prod-stamp-tooth-m7l"},
                                         {"PM5R", "ws-prod-stamp-tooth-pm5r"},
                                         {"PM5L", "ws-prod-stamp-tooth-pm5l"}}}),
                  when("enabled", "true",
                       form::ChoiceSpec{"face",
                                        "ws-prod-stamp-face",
                                        {{"lingual", "ws-prod-stamp-face-lingual"},
                                         {"buccal", "ws-prod-stamp-face-buccal"}}}),
                  when("enabled", "true",
                       form::ChoiceSpec{"read",
                                        "ws-prod-stamp-read",
                                        {{"inside", "ws-prod-stamp-read-inside"},
                                         {"outside", "ws-prod-stamp-read-outside"}}}),
                  when("enabled", "true",
                       form::ChoiceSpec{"date",
                                        "ws-prod-stamp-date",
                                        {{"production", "ws-prod-stamp-date-production"},
                                         {"start", "ws-prod-stamp-date-start"}}}),
                  when("enabled", "true",
                       form::ChoiceSpec{"date_format",
                                        "ws-prod-stamp-date-format",
                                        {{"DDMMYY", "ws-prod-stamp-date-ddmmyy"},
                                         {"DD.MM.YY", "ws-prod-stamp-date-dotted"},
                                         {"YYMMDD", "ws-prod-stamp-date-yymmdd"}}}),
                  when("enabled", "true", mm("height_mm", "ws-prod-stamp-height", 2, 0.05f)),
                  when("enabled", "true", mm("depth_mm", "ws-prod-stamp-depth", 2, 0.01f)),
                  when("enabled", "true", mm("min_wall_mm", "ws-prod-stamp-min-wall", 2, 0.05f))}});
    // Three members of this group steer others: mode at manual reveals the thickness, closing at
    // hinge the two hinge distances, and equilibrate the tooth count and maximum.
    g.push_back({"bite",
                 "ws-prod-group-bite",
                 {form::ChoiceSpec{"mode",
                                   "ws-prod-bite-mode",
                                   {{"auto", "ws-prod-bite-mode-auto"},
                                    {"manual", "ws-prod-bite-mode-manual"},
                                    {"same", "ws-prod-bite-mode-same"}}},
                  when("mode", "manual", mm("thickness_mm", "ws-prod-bite-thickness", 2, 0.05f)),
                  mm("min_thickness_mm", "ws-prod-bite-min-thickness", 2, 0.05f),
                  mm("opening_target_mm", "ws-prod-bite-opening", 1, 0.1f),
                  form::ChoiceSpec{"closing",
                                   "ws-prod-bite-closing",
                                   {{"hinge", "ws-prod-bite-closing-hinge"},
                                    {"vertical", "ws-prod-bite-closing-vertical"}}},
                  when("closing", "hinge", mm("hinge_posterior_mm", "ws-prod-bite-hinge-posterior", 0, 1)),
                  when("closing", "hinge", mm("hinge_height_mm", "ws-prod-bite-hinge-height", 0, 1)),
                  FlagSpec{"equilibrate", "ws-prod-bite-equilibrate"},
                  when("equilibrate", "true",
                       form::SliderSpec{"equilibrate_teeth_per_side", "ws-prod-bite-equilibrate-teeth", "", 0, 1}),
                  when("equilibrate", "true", mm("equilibrate_max_mm", "ws-prod-bite-equilibrate-max", 2, 0.05f))}});
    g.push_back({"ramps",
                 "ws-prod-group-ramps",
                 {FlagSpec{"enabled", "ws-prod-ramps-enabled"}, mm("width_mm", "ws-prod-ramps-width", 1, 0.1f),
                  mm("depth_mm", "ws-prod-ramps-depth", 1, 0.1f), mm("height_mm", "ws-prod-ramps-height", 1, 0.1f),
                  mm("overbite_min_mm", "ws-prod-ramps-overbite", 1, 0.1f)}});
    return g;
  }();
  return groups;
}

// Kept apart from the groups because quality sits at the top level of the values and is shown
// without advanced mode.
const form::ChoiceSpec& QUALITY_CHOICE() {
  static const form::ChoiceSpec c{"quality",
                                  "ws-prod-quality",
                                  {{"draft", "ws-prod-quality-draft"},
                                   {"light", "ws-prod-quality-light"},
                                   {"standard", "ws-prod-quality-standard"},
                                   {"high", "ws-prod-quality-high"}}};
  return c;
}

// Every SliderSpec in PROD_GROUPS needs a row with the same group and key, or range_of falls back
// to 0 to 1. Rows need not follow the display order. The array size is fixed, so a new row also
// means raising 23.
const std::array<ProdRange, 23> PRODUCTION_RANGES{{
    {"trim", "margin_gap_mm", -2, 5},
    {"trim", "recess_mm", 0, 2.5},
    {"trim", "scallop_mm", 0, 4},
    {"trim", "papilla_relief_mm", 0, 3},
    {"trim", "equator_offset_mm", -2, 1.5},
    {"trim", "extension_mm", 0, 4},
    {"shell", "shell_thickness_mm", 0.3, 2},
    {"shell", "clearance_mm", 0, 0.3},
    {"shell", "gum_clearance_mm", 0, 1},
    {"stamp", "height_mm", 0.3, 2.5},
    {"stamp", "depth_mm", 0.02, 0.3},
    {"stamp", "min_wall_mm", 0.2, 1},
    {"bite", "thickness_mm", 0.3, 2},
    {"bite", "min_thickness_mm", 0.3, 1.5},
    {"bite", "opening_target_mm", 0, 5},
    {"bite", "hinge_posterior_mm", 40, 120},
    {"bite", "hinge_height_mm", 0, 80},
    {"bite", "equilibrate_teeth_per_side", 1, 6},
    {"bite", "equilibrate_max_mm", 0.05, 1},
    {"ramps", "width_mm", 0.5, 8},
    {"ramps", "depth_mm", 0.5, 6},
    {"ramps", "height_mm", 0.2, 4},
    {"ramps", "overbite_min_mm", 1, 8},
}};

form::SliderRange range_of(std::string_view group, std::string_view key) {
  form::SliderRange r{0, 1, 0};
  for (const auto& row : PRODUCTION_RANGES)
    if (row.group == group && row.key == key) {
      r.min = static_cast<float>(row.min);
      r.max = static_cast<float>(row.max);
    }
  const Value& d = member_or_null(member_or_null(default_values(), group), key);
  // The reset value is the model default. If the default is missing or not a number, the slider
  // resets to its minimum.
  r.reset = d.is_number() ? static_cast<float>(d.get<double>()) : r.min;
  return r;
}

// Unwrapped items are always shown. A controlling member that is missing, or neither text nor
// boolean, hides the item.
bool shown(const ProdItem& item, const Value& group_values) {
  const auto* wh = std::get_if<When>(&item);
  if (!wh) return true;
  const Value& m = member_or_null(group_values, wh->key);
  if (m.is_string()) return m.get<std::string>() == wh->value;
  if (m.is_boolean()) return (m.get<bool>() ? "true" : "false") == wh->value;
  return false;
}

// Shapes a group's patch for the settings command: a trim patch holding recess_mm 1.2 becomes
// trim: {recess_mm: 1.2}, while the quality patch already sits at the top level and passes
// unchanged.
Value settings_patch(std::string_view group, Value patch) {
  if (group == "quality") return patch;
  // A slider may deliver a floating-point number, but this member is a count, so it is turned into
  // an unsigned integer: 2.6 becomes 3 and a negative number becomes 0.
  if (patch.is_object())
    if (auto it = patch.find("equilibrate_teeth_per_side"); it != patch.end() && it->is_number() &&
                                                            !it->is_number_unsigned()) {
      if (it->is_number_integer()) {
        *it = static_cast<uint64_t>(std::max<int64_t>(it->get<int64_t>(), 0));
      } else {
        const double r = std::round(it->get<double>());
        uint64_t n = 0;
        // A double cannot hold 18446744073709551615 exactly; the literal is 2^64. Values from
        // there up are capped first, because converting them to uint64_t is undefined. NaN fails
        // both tests and leaves 0.
        if (r >= 18446744073709551615.0) n = std::numeric_limits<uint64_t>::max();
        else if (r > 0) n = static_cast<uint64_t>(r);
        *it = n;
      }
    }
  Value out = Value::object();
  out[std::string(group)] = std::move(patch);
  return out;
}

// Edits text across draws: edit holds the unfinished input while the field has focus, and the
// stored code is shown otherwise. A patch is produced only on leaving the field, so half-typed
// codes do not reach the settings.
void stamp_code(qv_ui::Ui& ui, const Value& stamp, std::optional<std::string>& edit, form::Patch& patch) {
  const Value& enabled = member_or_null(stamp, "enabled");
  if (!enabled.is_boolean() || !enabled.get<bool>()) {
    kit::caption(ui, leaf::t("ws-prod-stamp-off"));
    return;
  }
  const Value& code = member_or_null(stamp, "code");
  const std::string stored = code.is_string() ? code.get<std::string>() : std::string();
  std::string text = edit.value_or(stored);
  // Checked on the text as it stood before this draw's input, so the error message follows a
  // keystroke one draw later.
  const bool ok = qva_model::StampSettings::code_ok(qv_base::trim_ascii(text));
  const std::string invalid = leaf::t("ws-prod-stamp-code-invalid");
  const auto r = w::text_input(ui, leaf::t("ws-prod-stamp-code"), text, leaf::t("ws-prod-stamp-code-hint"),
                               leaf::t("ws-prod-stamp-code-help"),
                               ok ? std::nullopt : std::optional<std::string_view>(invalid));
  const std::string t(qv_base::trim_ascii(text));
  if (r.lost_focus) {
    edit.reset();
    // An invalid or unchanged code produces no patch. As edit is already cleared, the field goes
    // back to the stored code.
    if (qva_model::StampSettings::code_ok(t) && t != stored) patch = Value({{"code", t}});
  } else if (r.has_focus) {
    edit = text;
  } else {
    // Without focus, leftover input is dropped so that a code changed elsewhere, for instance by
    // undo, becomes visible.
    edit.reset();
  }
}

// Gathers teeth from the crowns and from the marked seeds, and lets the model settle which belong
// to the arch given the missing ones.
qva_model::ToothSet arch_teeth(const qva_model::AlignersState& s, ScanRole arch) {
  qva_model::ToothSet crowns, marked;
  for (const auto& [t, _] : s.crowns) crowns.insert(t);
  for (const auto& seed : s.seeds) marked.insert(seed.fdi);
  return qva_model::arch_teeth(arch, crowns, marked, s.missing);
}

// Returns the choices for one end of the aligner and the index of the current one. Choice 0 is
// empty and means all teeth. With upper right teeth 13, 11, 12 and the end at 12, the choices are
// empty, 11, 12, 13 and the index is 2.
std::pair<std::vector<std::optional<Fdi>>, size_t> end_options(const qva_model::AlignersState& s, ScanRole arch,
                                                               Side side) {
  std::vector<std::optional<Fdi>> options{std::nullopt};
  unsigned quadrant = 0;
  // In FDI numbers the tens digit is the quadrant, 1 to 4 running upper right, upper left, lower
  // left, lower right. Any other scan role leaves 0 and offers only the empty choice.
  if (arch == ScanRole::Upper) quadrant = side == Side::Right ? 1 : 2;
  if (arch == ScanRole::Lower) quadrant = side == Side::Right ? 4 : 3;
  if (quadrant == 0) return {options, 0};
  std::vector<Fdi> teeth;
  for (Fdi t : arch_teeth(s, arch))
    if (t.get() / 10 == quadrant) teeth.push_back(t);
  // The units digit counts from the midline outwards, so the last choice is the tooth furthest
  // back.
  std::stable_sort(teeth.begin(), teeth.end(), [](Fdi a, Fdi b) { return a.get() % 10 < b.get() % 10; });
  for (Fdi t : teeth) options.emplace_back(t);
  const auto end = qva_model::aligner_end_of(s, arch);
  const auto& current = side == Side::Right ? end.right : end.left;
  // Stays 0 if no end is set, or if the set tooth is not among the choices.
  size_t index = 0;
  if (current)
    for (size_t i = 1; i < options.size(); ++i)
      if (options[i] == current) {
        index = i;
        break;
      }
  return {options, index};
}

// Setting needs only the tooth, as its number already tells arch and side. Clearing has no tooth
// to tell them, so both are sent.
Value end_patch(ScanRole arch, Side side, std::optional<Fdi> option) {
  if (option) return Value({{"action", "set"}, {"fdi", option->get()}});
  return Value({{"action", "clear"},
                {"arch", arch == ScanRole::Upper ? "upper" : "lower"},
                {"side", side == Side::Right ? "right" : "left"}});
}

std::vector<form::ResultLine> end_lines(const qva_model::AlignersState& s, ScanRole arch) {
  std::vector<form::ResultLine> out;
  const auto left_out = qva_model::out_of_aligner(arch_teeth(s, arch), qva_model::aligner_end_of(s, arch));
  if (!left_out.empty()) {
    std::string teeth;
    for (Fdi t : left_out) teeth += (teeth.empty() ? "" : ", ") + t.to_string();
    out.push_back({leaf::tr_args("ws-prod-end-out", {{"teeth", teeth}})});
  }
  if (qva_model::setup_end_changed(s, arch)) {
    out.push_back({leaf::t("ws-prod-end-setup-outdated"), false, true});
    out.push_back({leaf::t("ws-prod-end-setup-outdated-hint")});
  }
  return out;
}

namespace {

void end_section(qv_ui::Ui& ui, const qv_case::CaseState& state, const qva_model::AlignersState& s,
                 std::optional<Value>& end_params) {
  kit::title(ui, leaf::t("ws-prod-end"), 12);
  kit::caption(ui, leaf::t("ws-prod-end-hint"));
  std::vector<ScanRole> arches;
  for (ScanRole role : {ScanRole::Upper, ScanRole::Lower}) {
    // An arch needs both a scan and at least one tooth; teeth marked without a scan of that arch
    // offer nothing to choose.
    const bool scanned = std::any_of(state.case_.scans.begin(), state.case_.scans.end(),
                                     [&](const auto& sc) { return sc.role == role; });
    if (scanned && !arch_teeth(s, role).empty()) arches.push_back(role);
  }
  if (arches.empty()) {
    kit::caption(ui, leaf::t("ws-prod-end-no-teeth"));
    return;
  }
  for (ScanRole arch : arches) {
    const std::string_view arch_name = arch == ScanRole::Upper ? "upper" : "lower";
    // Both arches draw the same controls, so the arch name, and below it the side, keeps their
    // widget ids apart.
    ui.with_id_salt(arch_name, [&](qv_ui::Ui& a) {
      kit::space(a, 4);
      kit::caption(a, leaf::t(arch == ScanRole::Upper ? "ws-prod-arch-upper" : "ws-prod-arch-lower"));
      for (Side side : {Side::Right, Side::Left}) {
        auto [options, index] = end_options(s, arch, side);
        std::vector<std::string> labels;
        for (const auto& o : options) labels.push_back(o ? o->to_string() : leaf::t("ws-prod-end-all"));
        a.with_id_salt(side == Side::Right ? "right" : "left", [&](qv_ui::Ui& row) {
          w::label(row, leaf::t(side == Side::Right ? "ws-prod-end-right" : "ws-prod-end-left"),
                   qv_ui::fonts::ui_weight(12, qv_ui::Weight::Regular), qv_ui::theme::colors(row).text_primary);
          size_t chosen = index;
          w::segmented_impl(row, chosen, labels, 28, row.available().x);
          // Compares with the index from the state, so a click on the current choice runs nothing.
          if (chosen != index && chosen < options.size()) end_params = end_patch(arch, side, options[chosen]);
        });
        kit::space(a, 2);
      }
      form::show_result_lines(a, end_lines(s, arch));
      const auto end = qva_model::aligner_end_of(s, arch);
      // Suggestions come from the model for the current ends. Applying one sends the same set
      // action as choosing that tooth by hand.
      for (const auto& sug : qva_model::aligner_end_suggestions(arch, arch_teeth(s, arch), end)) {
        kit::space(a, 4);
        kit::warn_badge(a, leaf::t(sug.side == Side::Right ? "ws-prod-end-suggest-right" : "ws-prod-end-suggest-left"));
        kit::caption(a, leaf::tr_args("ws-prod-end-suggest-why",
                                      {{"missing", sug.missing.to_string()}, {"last", sug.last.to_string()}}));
        a.with_id_salt(sug.last.to_string(), [&](qv_ui::Ui& b) {
          if (w::Button(leaf::tr_args("ws-prod-end-suggest-apply", {{"last", sug.last.to_string()}}))
                  .show(b)
                  .clicked)
            end_params = end_patch(arch, sug.side, sug.last);
        });
      }
    });
  }
}

void item(qv_ui::Ui& ui, const ProdItem& it, std::string_view group, const Value& values, form::DragState& drag,
          form::Patch& patch) {
  if (!shown(it, values)) return;
  if (const auto* wh = std::get_if<When>(&it)) {
    // Inner items go back through item, so nested conditions add up: each level must hold.
    for (const auto& inner : wh->inner) item(ui, inner, group, values, drag, patch);
  } else if (const auto* s = std::get_if<form::SliderSpec>(&it)) {
    form::slider(ui, number_of(member_or_null(values, s->key)), range_of(group, s->key), *s, drag, patch);
  } else if (const auto* f = std::get_if<FlagSpec>(&it)) {
    form::flag(ui, values, f->key, f->label_key, patch);
  } else if (const auto* c = std::get_if<form::ChoiceSpec>(&it)) {
    form::choice(ui, values, *c, patch);
  }
}

}  // namespace

// Draws the whole panel, then runs at most one command. Handlers inside the draw only fill
// end_params and settings; running after all controls are drawn keeps the state from changing
// under them.
void params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  const bool advanced = kit::advanced(ui);
  // Used when the case has no aligners state: the panel then shows the defaults.
  const qva_model::AlignersState fallback;
  const auto* s = host.aligners();
  const qva_model::AlignersState& a = s ? *s : fallback;
  const Value values = qva_model::production_values(a.trim, a.settings, a.aligner_bite);
  std::optional<Value> end_params;
  std::optional<std::pair<std::string, Value>> settings;
  const bool one_arch = qva_model::bite_use(host.state->case_, false) == qva_model::BiteUse::OneArch;
  ui.with_id_salt("qv-workspace-production", [&](qv_ui::Ui& u) {
    kit::enabled_scope(u, !host.busy, [&](qv_ui::Ui& f) {
      end_section(f, *host.state, a, end_params);
      kit::space(f, 8);
      form::Patch q;
      form::choice(f, values, QUALITY_CHOICE(), q);
      if (q) settings = std::pair{std::string("quality"), std::move(*q)};
      if (advanced) {
        const auto& groups = PROD_GROUPS();
        for (size_t gi = 0; gi < groups.size(); ++gi) {
          const ProdGroup& g = groups[gi];
          kit::space(f, 6);
          kit::collapsing(f, g.heading_key, leaf::t(g.heading_key), [&](qv_ui::Ui& body) {
            // Bite and ramps depend on the opposing arch, so with a single arch they are explained
            // instead of offered.
            if (one_arch && (g.key == "bite" || g.key == "ramps")) {
              w::badge_icon(body, w::BadgeTone::Neutral, w::glyph::circle, leaf::t("ws-fn-not-applicable"));
              kit::space(body, 6);
              kit::caption(body, leaf::t("ws-prod-one-arch"));
              return;
            }
            const Value& gv = member_or_null(values, g.key);
            form::Patch patch;
            // The patch starts empty for each group and is passed through all its items; slider
            // drags are kept per group by index.
            for (const ProdItem& it : g.items) item(body, it, g.key, gv, st.production_drag[gi], patch);
            if (g.key == "stamp") stamp_code(body, gv, st.stamp_code_edit, patch);
            if (patch) settings = std::pair{std::string(g.key), std::move(*patch)};
          });
        }
      } else {
        // Without advanced mode only the stamp switch and its code are offered from the groups,
        // under the same stamp key as the advanced group, so both modes save to the same place.
        kit::space(f, 6);
        const Value& stamp = member_or_null(values, "stamp");
        form::Patch patch;
        form::flag(f, stamp, "enabled", "ws-prod-stamp-enabled", patch);
        stamp_code(f, stamp, st.stamp_code_edit, patch);
        if (patch) settings = std::pair{std::string("stamp"), std::move(*patch)};
      }
    });
  });
  if (advanced) {
    kit::space(ui, 6);
    kit::caption(ui, leaf::t("ws-prod-params-rerun"));
  }
  if (!host.run) return;
  // A changed aligner end takes precedence over a settings change made in the same draw.
  if (end_params) {
    host.run("aligners.production.aligner-end", std::move(*end_params));
  } else if (settings) {
    host.run("aligners.settings.production", settings_patch(settings->first, std::move(settings->second)));
  }
}

}  // namespace qv_workspace::production
