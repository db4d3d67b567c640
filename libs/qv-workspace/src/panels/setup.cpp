/*
 * Draws the parameter form, reset button and result text of the setup step, and turns edits into
 * commands. params() copies the current settings, walks the table from groups() and lets the form
 * widgets write into one shared patch, which goes to host.run once drawing is over. In the other
 * direction, result_lines() reads the stored per-arch summaries and IPR steps, with note_line()
 * wording the notes, and results() shows the lines. Settings and results are only read here;
 * changes leave as named commands through the host. Slider drags and the bite check live in the
 * caller's PanelState, so they last between frames.
 */
#include "qv_workspace/panels/setup.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/leaf.hpp"

namespace qv_workspace::setup {

using qv_case::ScanRole;
using qv_json::Value;
namespace w = qv_ui::widgets;
namespace note = qva_algo::setup::note;

namespace {

// Unwraps the typed tooth numbers to plain bytes because form::teeth_list takes those. It serves
// the notes that name teeth without measurements; joined() serves those with them.
std::string teeth(const std::vector<qv_case::Fdi>& list) {
  std::vector<uint8_t> n;
  for (auto t : list) n.push_back(t.get());
  return form::teeth_list(n);
}

// The element type selects the note_text overload, so a new kind of item needs its own overload,
// declared before this template. The separator is written only once out has text: items worded "a"
// and "b" give "a, b", and an empty list gives an empty string.
template <class T>
std::string joined(const std::vector<T>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + note_text(i);
  return out;
}

// The spec carries no limits or reset value; form::setup_slider is handed the settings together
// with the spec. The key and label are views, so callers must pass text that outlives the static
// table, as the literals in groups() do.
Item slider(std::string_view key, std::string_view label, std::string_view unit, unsigned decimals, float step) {
  return Item{Item::Slider, {key, label, unit, decimals, step}};
}
// Item is filled by position, so the empty braces stand in for the slider spec that a flag doesn't
// use. Reordering the members of Item would break these three helpers.
Item flag(std::string_view key, std::string_view label) { return Item{Item::Flag, {}, key, label}; }
Item choice(form::ChoiceSpec c) { return Item{Item::Choice, {}, {}, {}, std::move(c)}; }

}  // namespace

// The order matters: params() picks these by index, 0 for the upper arch and 1 and 2 for the
// lower.
const std::array<form::SliderSpec, 3> kExpansion{{
    {"expansion_upper_mm", "ws-setup-expansion-upper", "mm", 1, 0.1f},
    {"expansion_lower_posterior_mm", "ws-setup-expansion-lower-posterior", "mm", 1, 0.1f},
    {"expansion_lower_canine_mm", "ws-setup-expansion-lower-canine", "mm", 1, 0.1f},
}};

// Kept apart from groups() because params() shows it in simple mode too, where the groups are left
// out. The static is built on the first call, so the returned reference stays valid afterwards.
const form::ChoiceSpec& scope_choice() {
  static const form::ChoiceSpec c{"align_scope",
                                  "ws-setup-scope",
                                  {{"anterior", "ws-setup-scope-anterior"},
                                   {"premolars", "ws-setup-scope-premolars"},
                                   {"all", "ws-setup-scope-all"}}};
  return c;
}

// The order of groups and items here is the order on screen. Each group's title key doubles as the
// id of its collapsing section, so two groups must not share one. The bare Expansion item holds no
// spec: params() replaces it with one to three sliders, depending on which arches are scanned.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"ws-setup-group-line",
       {slider("line_sigma_mm", "ws-setup-line-sigma", "mm", 1, 0.5f),
        slider("normal_tol_mm", "ws-setup-normal-tol", "mm", 2, 0.01f),
        slider("rot_tol_deg", "ws-setup-rot-tol", "°", 1, 0.5f),
        slider("post_normal_tol_mm", "ws-setup-post-normal-tol", "mm", 2, 0.01f),
        slider("post_rot_tol_deg", "ws-setup-post-rot-tol", "°", 1, 0.5f),
        slider("pos_tol_mm", "ws-setup-pos-tol", "mm", 2, 0.01f),
        slider("contact_tol_mm", "ws-setup-contact-tol", "mm", 2, 0.01f)}},
      {"ws-setup-group-held",
       {flag("fix_molars", "ws-setup-fix-molars"), flag("align_fixed", "ws-setup-align-fixed"),
        flag("fix_third", "ws-setup-fix-third"),
        choice({"midline",
                "ws-setup-midline",
                {{"keep", "ws-setup-midline-keep"},
                 {"center", "ws-setup-midline-center"},
                 {"balance", "ws-setup-midline-balance"}}}),
        slider("incisor_weight", "ws-setup-incisor-weight", "", 1, 0.5f)}},
      {"ws-setup-group-space",
       {choice({"priority",
                "ws-setup-priority",
                {{"exp_ipr_pro", "ws-setup-priority-exp-ipr-pro"},
                 {"ipr_exp_pro", "ws-setup-priority-ipr-exp-pro"},
                 {"exp_pro_ipr", "ws-setup-priority-exp-pro-ipr"}}}),
        Item{Item::Expansion},
        slider("advance_max_mm", "ws-setup-advance-max", "mm", 1, 0.1f),
        slider("retract_max_mm", "ws-setup-retract-max", "mm", 1, 0.1f),
        slider("distal_max_mm", "ws-setup-distal-max", "mm", 2, 0.05f), flag("close_spaces", "ws-setup-close-spaces")}},
      {"ws-setup-group-ipr",
       {choice({"ipr_zone",
                "ws-setup-ipr-zone",
                {{"none", "ws-setup-ipr-zone-none"},
                 {"anterior", "ws-setup-ipr-zone-anterior"},
                 {"anterior_premolars", "ws-setup-ipr-zone-anterior-premolars"},
                 {"all", "ws-setup-ipr-zone-all"}}}),
        slider("ipr_surface_cap_mm", "ws-setup-ipr-surface-cap", "mm", 2, 0.01f),
        slider("enamel_fraction", "ws-setup-enamel-fraction", "", 2, 0.01f)}},
      {"ws-setup-group-vertical",
       {choice({"leveling",
                "ws-setup-leveling",
                {{"smooth", "ws-setup-leveling-smooth"},
                 {"flat", "ws-setup-leveling-flat"},
                 {"none", "ws-setup-leveling-none"}}}),
        slider("vertical_max_mm", "ws-setup-vertical-max", "mm", 2, 0.05f),
        slider("level_tol_mm", "ws-setup-level-tol", "mm", 2, 0.05f), flag("level_canines", "ws-setup-level-canines")}},
  };
  return g;
}

namespace {

bool has_scan(const qv_case::CaseState& state, ScanRole role) {
  return std::any_of(state.case_.scans.begin(), state.case_.scans.end(),
                     [&](const auto& s) { return s.role == role; });
}

}  // namespace

std::string note_text(const qva_algo::setup::Deviation& d) {
  return d.fdi.to_string() + " (" + num(d.off_mm, 1) + " mm, " + num(d.rot_deg, 0) + "°)";
}
std::string note_text(const qva_algo::setup::LeftRotation& r) { return r.fdi.to_string() + " " + num(r.deg, 0) + "°"; }

// Tries the alternatives one after another, since a note holds exactly one of them. A kind without
// a branch here gives nullopt, and result_lines() then leaves it out, so a new note stays
// invisible until it gets a branch.
std::optional<std::string> note_line(const qva_algo::setup::Note& n) {
  using leaf::t;
  using leaf::tr_args;
  if (const auto* s = std::get_if<note::Scope>(&n)) {
    switch (s->scope) {
      case qva_algo::setup::AlignScope::Anterior: return t("ws-setup-note-scope-anterior");
      case qva_algo::setup::AlignScope::Premolars: return t("ws-setup-note-scope-premolars");
      // Any scope other than the two above is worded as the full arch, including one added to the
      // enum later.
      default: return t("ws-setup-note-scope-all");
    }
  }
  if (const auto* l = std::get_if<note::LockedOffLine>(&n))
    return tr_args("ws-setup-note-locked-off-line", {{"fdi", l->tooth.fdi.to_string()},
                                                     {"mm", num(l->tooth.off_mm, 1)},
                                                     {"deg", num(l->tooth.rot_deg, 0)}});
  if (const auto* e = std::get_if<note::Evaluation>(&n)) {
    // An empty list gets its own phrase, so the sentence never ends in a blank where the teeth
    // should be.
    std::string line = tr_args("ws-setup-note-evaluation",
                               {{"teeth", e->to_align.empty() ? t("ws-setup-note-no-tooth") : joined(e->to_align)}});
    // The second text is appended with nothing in between, so the translation itself has to bring
    // any leading space or punctuation.
    if (!e->in_place.empty()) line += tr_args("ws-setup-note-in-place", {{"teeth", teeth(e->in_place)}});
    return line;
  }
  if (const auto* a = std::get_if<note::Anchors>(&n)) {
    std::string line =
        tr_args("ws-setup-note-anchors", {{"teeth", a->teeth.empty() ? t("ws-setup-note-none") : teeth(a->teeth)}});
    if (!a->aligned_in_place.empty())
      line += tr_args("ws-setup-note-aligned-in-place", {{"teeth", teeth(a->aligned_in_place)}});
    return line;
  }
  if (const auto* m = std::get_if<note::Moved>(&n))
    return tr_args("ws-setup-note-moved", {{"count", std::to_string(m->count)},
                                           {"of", std::to_string(m->of)},
                                           {"max", num(m->max_mm, 2)},
                                           {"mean", num(m->mean_mm, 2)}});
  // signed_num is used because the direction of the shift matters, unlike the plain amounts in the
  // other notes.
  if (const auto* m = std::get_if<note::Midline>(&n))
    return tr_args("ws-setup-note-midline", {{"mm", signed_num(m->shift_mm, 2)}});
  if (const auto* a = std::get_if<note::AnchorsNotDerotated>(&n))
    return tr_args("ws-setup-note-anchors-not-derotated", {{"teeth", joined(a->teeth)}});
  if (const auto* p = std::get_if<note::PartialDerotation>(&n))
    return tr_args("ws-setup-note-partial-derotation", {{"teeth", joined(p->teeth)}});
  if (const auto* s = std::get_if<note::Spacing>(&n)) return tr_args("ws-setup-note-spacing", {{"mm", num(s->mm, 2)}});
  return std::nullopt;
}

// Builds the lines arch by arch in the order of the results: heading, expansion, incisors, IPR,
// notes, then crowding. It reads only the given state, and no results give an empty list.
std::vector<form::ResultLine> result_lines(const qva_model::AlignersState& s) {
  std::vector<form::ResultLine> out;
  const auto& results = s.setup.results;
  for (const auto& [role, sum] : results) {
    if (role == ScanRole::Bite) continue;
    // A heading is needed only to tell several entries apart; a single result stands without one.
    if (results.size() > 1)
      out.push_back({leaf::t(role == ScanRole::Upper ? "ws-setup-result-upper" : "ws-setup-result-lower"), true});
    out.push_back({leaf::tr_args("ws-setup-result-expansion", {{"posterior", num(sum.expansion_posterior_mm, 2)},
                                                                {"canine", num(sum.expansion_canine_mm, 2)}})});
    out.push_back({leaf::tr_args("ws-setup-result-incisors", {{"mm", signed_num(sum.advance_mm, 2)}})});
    // The IPR steps of both arches share one list, so each pass sums only its own. The first tooth
    // of a contact decides the arch. Upper contacts of 0.20 and 0.15 mm give the upper arch 0.35
    // mm over 2 contacts and add nothing to the lower. The line is written even when the total is
    // zero.
    double total = 0;
    size_t contacts = 0;
    for (const auto& step : s.setup.ipr)
      if (step.between.first.is_upper() == (role == ScanRole::Upper)) {
        total += step.amount_mm;
        ++contacts;
      }
    out.push_back({leaf::tr_args("ws-setup-result-ipr", {{"mm", num(total, 2)}, {"contacts", std::to_string(contacts)}})});
    // Notes are stored as JSON. One that can't be read back, or that has no wording, is skipped
    // without dropping the rest.
    for (const Value& v : sum.notes)
      if (auto n = qva_algo::setup::deserialize(v))
        if (auto line = note_line(*n)) out.push_back({std::move(*line)});
    // Rounding comes before the test so that a warning can't read "0.00": a residue of 0.004 mm
    // becomes 0 and gives no line, while 0.006 becomes 0.01 and does.
    const double crowding = round_to(sum.residual_crowding_mm, 2);
    if (crowding > 0)
      out.push_back({leaf::tr_args("ws-setup-result-crowding", {{"mm", num(crowding, 2)}}), false, true});
  }
  return out;
}

// Needs a non-null host.state, which draw_block() checks before calling. Without aligner data the
// form shows default settings.
void params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  const bool advanced = kit::advanced(ui);
  const auto* s = host.aligners();
  const qva_model::SetupSettings settings = s ? s->settings.setup : qva_model::SetupSettings{};
  // Sliders read the typed settings, while flags and choices look at this JSON copy. If
  // serialising fails it stays an empty object, so the form can still be drawn.
  Value values = Value::object();
  if (auto v = qv_json::to_value(settings); v && v->is_object()) values = std::move(*v);
  form::Patch patch;
  const bool upper = has_scan(*host.state, ScanRole::Upper), lower = has_scan(*host.state, ScanRole::Lower);
  ui.with_id_salt("qv-workspace-setup-form", [&](qv_ui::Ui& u) {
    kit::enabled_scope(u, !host.busy, [&](qv_ui::Ui& f) {
      form::choice(f, values, scope_choice(), patch);
      kit::caption(f, leaf::t(advanced ? "ws-setup-scope-hint" : "ws-setup-scope-hint-simple"));
      // This leaves only the inner lambda, so a change of scope made in simple mode still reaches
      // the host.run call at the end.
      if (!advanced) return;
      for (const Group& g : groups()) {
        kit::space(f, 6);
        kit::collapsing(f, g.title, leaf::t(g.title), [&](qv_ui::Ui& body) {
          for (const Item& it : g.items) {
            switch (it.kind) {
              case Item::Slider: form::setup_slider(body, settings, it.slider, st.slider_drag, patch); break;
              case Item::Flag: form::flag(body, values, it.key, it.label, patch); break;
              case Item::Choice: form::choice(body, values, it.choice, patch); break;
              case Item::Expansion:
                // With one arch scanned only its own sliders appear. With both or neither, both
                // conditions hold and all three are drawn, so a case without scans can still be
                // configured.
                if (upper || !lower) form::setup_slider(body, settings, kExpansion[0], st.slider_drag, patch);
                if (lower || !upper) {
                  form::setup_slider(body, settings, kExpansion[1], st.slider_drag, patch);
                  form::setup_slider(body, settings, kExpansion[2], st.slider_drag, patch);
                }
                break;
            }
          }
        });
      }
      kit::space(f, 6);
      kit::caption(f, leaf::t("ws-setup-params-rerun"));
      kit::caption(f, leaf::t("ws-setup-params-check"));
    });
  });
  // Sent after the layout is finished, so edits collected in the frame go out as one command and
  // the command can't run in the middle of drawing.
  if (patch && host.run) host.run("aligners.settings.setup", std::move(*patch));
}

void corrections(qv_ui::Ui& ui, const panels::Host& host) {
  kit::caption(ui, leaf::t("ws-setup-reset-hint"));
  kit::space(ui, 4);
  const auto* s = host.aligners();
  // There must be something to undo, either poses or results, and no command in progress. The same
  // condition is tested again after the click, so the command depends on it and not just on the
  // button's look.
  const bool on = s && (!s->setup.poses.empty() || !s->setup.results.empty()) && !host.busy;
  if (w::Button(leaf::t("ws-setup-reset")).with_full_width().with_enabled(on).show(ui).clicked && on && host.run)
    host.run("aligners.planning.setup.reset", Value::object());  // every arch
}

void results(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  // The bite notice comes above the results and doesn't replace them; existing results are still
  // listed below it.
  if (st.bite_check.needed(host.state)) {
    kit::warn_badge(ui, leaf::t("ws-setup-bite-first"));
    kit::space(ui, 4);
    kit::caption(ui, leaf::t("ws-setup-bite-first-detail"));
    kit::space(ui, 6);
  }
  if (const auto* s = host.aligners()) form::show_result_lines(ui, result_lines(*s));
}

}  // namespace qv_workspace::setup
