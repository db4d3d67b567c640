/*
 * Builds the view toolbar's items, packs them into rows and applies clicks to the shared
 * `ViewState`. The same item list drives measuring and layout, while clicks come back through
 * `apply_click`, which flips flags, turns the camera or adds a toast when the case lacks the data.
 * `CaseView` condenses the case into a few booleans, so the toggles need not search it themselves.
 * View changes end in `turn_to`, which moves the viewport or leaves the view pending.
 * `set_window_view` applies a whole request through the same toggles and reports the resulting
 * state.
 */
#include "qv_workspace/view/toolbar.hpp"

#include <algorithm>
#include <array>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::toolbar {
namespace {

// Button order from left to right. The two tables below are indexed by the enum's numeric value
// instead, so they must follow the declaration order of `ViewChoice`.
constexpr std::array<ViewChoice, 5> kViews{ViewChoice::Occlusal, ViewChoice::Front, ViewChoice::Left,
                                           ViewChoice::Right, ViewChoice::Back};
constexpr std::array<std::string_view, 5> kViewNames{"occlusal", "front", "left", "right", "back"};
constexpr std::array<std::string_view, 5> kViewKeys{"ws-view-occlusal", "ws-view-front", "ws-view-left",
                                                    "ws-view-right", "ws-view-back"};

ViewToast info(std::string key) { return ViewToast{0, std::move(key), std::nullopt, false}; }

// Turns the camera, or keeps the view pending without a viewport; a fit of
// the scene follows on the viewport's next frame.
void turn_to(ViewState& v, uint8_t std_view) {
  if (v.viewport) {
    v.viewport->set_view(qv_viewport::StdView(std_view));
    // A fit already waiting on the viewport is dropped, so the scene fit flagged on the next line
    // replaces it.
    v.viewport->fit_request.reset();
    v.fit_requested = true;
  } else {
    v.pending_view = std_view;
  }
}

}  // namespace

// The views come first, then the groups in enum order. The loop ends at `Fit`, so a group declared
// after it would not appear.
std::vector<Item> Item::all(bool advanced) {
  std::vector<Item> out;
  for (ViewChoice c : kViews) out.push_back(of(c));
  for (uint8_t g = 0; g <= uint8_t(Group::Fit); ++g)
    if (advanced || Group(g) != Group::Measuring) out.push_back(of(Group(g)));
  return out;
}

// Labelled segments are measured, icon groups have fixed widths. The constants agree with buttons
// 32 wide and gaps of 2: two give 66, three give 100 and four give 134.
float Item::width(const std::function<float(std::string_view)>& segment, bool advanced) const {
  if (is_view()) return segment(view_key(view));
  switch (group) {
    case Group::Arches: return segment("ws-arch-upper") + segment("ws-arch-lower") + 2;
    case Group::Model: return segment("ws-model-scan") + segment("ws-model-teeth") + 2;
    case Group::Display:
    case Group::Measuring:
    case Group::Solids: return 100;
    case Group::Layers: return 134;
    case Group::Markers: return advanced ? 66 : 32;
    case Group::Fit: return 32;
  }
  return 32;
}

// The modulo keeps a value outside the enum within the table: 5 would wrap to the first entry.
std::string_view view_key(ViewChoice v) { return kViewKeys[size_t(v) % 5]; }
std::string_view view_name(ViewChoice v) { return kViewNames[size_t(v) % 5]; }
// The match is exact and case-sensitive; the index found is cast straight to the enum.
std::optional<ViewChoice> view_from_name(std::string_view name) {
  for (size_t i = 0; i < 5; ++i)
    if (kViewNames[i] == name) return ViewChoice(i);
  return std::nullopt;
}

// Greedy packing in item order. With 210 available, 200 are usable; views 60 wide reach 60, 122
// and 184, and the fourth would need 246, so it opens a new row. An item wider than the whole bar
// still gets a row of its own, because the first item of a row is not checked.
Rows toolbar_rows(const std::function<float(std::string_view)>& segment, float available, bool advanced) {
  Rows rows;
  const float usable = available - 10;
  float running = 0;
  for (const Item& it : Item::all(advanced)) {
    const float w = it.width(segment, advanced);
    if (!rows.empty()) {
      // Neighbouring views sit 2 apart like one segmented control; any other pair is separated by
      // 13.
      const bool views = it.is_view() && rows.back().back().is_view();
      const float next = running + (views ? 2.0f : 13.0f) + w;
      if (next <= usable) {
        rows.back().push_back(it);
        running = next;
        continue;
      }
    }
    rows.push_back({it});
    running = w;
  }
  return rows;
}

// Rows are 32 high with 2 between them and 10 of padding in total: two rows give 76. No rows count
// as one, giving 42.
float toolbar_height(size_t rows) {
  const float n = float(std::max<size_t>(rows, 1));
  return 32 * n + 2 * (n - 1) + 10;
}

CaseView CaseView::of(const qv_case::CaseState& state) {
  CaseView c;
  c.has_upper = state.case_.scan(qv_case::ScanRole::Upper) != nullptr;
  c.has_lower = state.case_.scan(qv_case::ScanRole::Lower) != nullptr;
  c.any_scan = !state.case_.scans.empty();
  // A case without aligner state leaves the three planning flags at their defaults.
  if (const auto* s = overlay::aligners(state)) {
    c.ipr_planned = !s->setup.ipr.empty();
    c.target_poses = !s->setup.poses.empty();
    c.study_models = !s->study_models.empty();
  }
  return c;
}

// Picks the upper view (4) or the lower (5). A case with only a lower scan gives 5 even while the
// upper arch is switched on; an empty case gives 4 as long as it is on.
uint8_t occlusal_view(const ViewState& v, const CaseView& c) {
  return v.upper_on && (c.has_upper || !c.has_lower) ? 4 : 5;
}

// The numbers are cast to `qv_viewport::StdView` by the callers, so they have to match that enum's
// values.
uint8_t std_view_of(ViewChoice choice, const ViewState& v, const CaseView& c) {
  switch (choice) {
    case ViewChoice::Front: return 0;
    case ViewChoice::Back: return 1;
    case ViewChoice::Right: return 2;
    case ViewChoice::Left: return 3;
    case ViewChoice::Occlusal: return occlusal_view(v, c);
  }
  return 0;
}

// The live camera wins, then a pending view, then the stored choice. In the last case the result
// depends on `upper_on`, which matters to `toggle_arch`.
qv_viewport::Quat camera_rotation(const ViewState& v, const CaseView& c) {
  if (v.viewport) return v.viewport->camera.orientation;
  const uint8_t sv = v.pending_view ? *v.pending_view : std_view_of(v.view_choice, v, c);
  return qv_viewport::rotation(qv_viewport::StdView(sv));
}

void set_view(ViewState& v, ViewChoice choice, const CaseView& c) {
  v.view_choice = choice;
  turn_to(v, std_view_of(choice, v, c));
}

// An arch may be hidden only while the other one is on and has a scan, so the scene does not end
// up empty. With only an upper scan, the upper arch must stay. With no scans at all, the scan
// condition is waived.
bool arch_can_hide(const ViewState& v, const CaseView& c, qv_case::ScanRole arch) {
  const bool upper = arch == qv_case::ScanRole::Upper;
  const bool other_on = upper ? v.lower_on : v.upper_on;
  const bool other_usable = (upper ? c.has_lower : c.has_upper) || !c.any_scan;
  return other_on && other_usable;
}

std::string segment_tip(Group g, uint8_t button, const ViewState& v, const CaseView& c, bool forced,
                        const std::optional<std::string>& outdated) {
  loader();
  if (g == Group::Arches) {
    const auto arch = button == 0 ? qv_case::ScanRole::Upper : qv_case::ScanRole::Lower;
    std::string tip = qv_i18n::tr(button == 0 ? "ws-arch-upper-tip" : "ws-arch-lower-tip");
    const bool shown = button == 0 ? v.upper_on : v.lower_on;
    // Uses the same test as `toggle_arch`, so the hint appears exactly when a click would be
    // refused.
    if (shown && !arch_can_hide(v, c, arch)) tip += ". " + qv_i18n::tr("ws-arch-keep");
    return tip;
  }
  if (g != Group::Model) return {};
  std::string tip = qv_i18n::tr(button == 0 ? "ws-model-scan-tip" : "ws-model-teeth-tip");
  // A forced scan view outranks the outdated notice; at most one of them is added, and only while
  // the teeth are chosen.
  if (v.teeth_on && forced) tip += ". " + qv_i18n::tr("ws-model-forced");
  else if (v.teeth_on && outdated) tip += ". " + qv_i18n::tr_args("ws-model-outdated", {{"arches", *outdated}});
  return tip;
}

void toggle_arch(ViewState& v, const CaseView& c, qv_case::ScanRole arch) {
  bool& on = arch == qv_case::ScanRole::Upper ? v.upper_on : v.lower_on;
  // Taken before the flag flips: without a viewport the rotation may be derived from `upper_on`,
  // and reading it afterwards would already give the new view.
  const auto before = camera_rotation(v, c);
  if (!on) {
    on = true;
  } else if (arch_can_hide(v, c, arch)) {
    on = false;
  } else {
    return;
  }
  using qv_viewport::StdView;
  // Exact comparison, so a camera turned freely away from the two occlusal views stays where it
  // is. With both arches scanned and shown, hiding the upper one from view 4 turns to view 5.
  const bool occlusal = before == qv_viewport::rotation(StdView::OcclusalUpper) ||
                        before == qv_viewport::rotation(StdView::OcclusalLower);
  if (!occlusal) return;
  const uint8_t sv = occlusal_view(v, c);
  if (qv_viewport::rotation(StdView(sv)) == before) return;
  v.view_choice = ViewChoice::Occlusal;
  turn_to(v, sv);
}

void toggle_ipr(ViewState& v, const CaseView& c, Toasts& toasts) {
  if (v.ipr_on) {
    v.ipr_on = false;
  } else if (c.ipr_planned) {
    v.ipr_on = true;
  } else {
    toasts.push_back(info("ws-toast-ipr-none"));
  }
}

// Unlike the IPR and target toggles, this flag goes on even when there is nothing to show; the
// toast then explains the empty layer.
void toggle_study_layer(ViewState& v, const CaseView& c, Toasts& toasts) {
  v.study_on = !v.study_on;
  if (v.study_on && !c.study_models) toasts.push_back(info("ws-toast-study-none"));
}

void toggle_target_layer(ViewState& v, const CaseView& c, Toasts& toasts) {
  if (v.target_on) {
    v.target_on = false;
  } else if (c.target_poses) {
    v.target_on = true;
  } else {
    toasts.push_back(info("ws-toast-target-none"));
  }
}

// Returns true only for the third `Solids` button, which changes nothing here and is left to the
// caller.
bool apply_click(ViewState& v, const CaseView& c, const Item& item, uint8_t button, bool advanced, Toasts& toasts) {
  if (item.is_view()) {
    set_view(v, item.view, c);
    return false;
  }
  switch (item.group) {
    case Group::Arches: toggle_arch(v, c, button == 0 ? qv_case::ScanRole::Upper : qv_case::ScanRole::Lower); break;
    case Group::Model: v.teeth_on = button == 1; break;
    case Group::Display: v.display_mode = DisplayMode(std::min<uint8_t>(button, 2)); break;
    case Group::Measuring: toasts.push_back(info("module-command-not-available")); break;
    case Group::Layers: {
      bool* flags[] = {&v.colours_on, &v.marks_on, &v.numbers_on, &v.contacts_on};
      // A button index past the fourth flag is ignored instead of reading beyond the array.
      if (button < 4) *flags[button] = !*flags[button];
      break;
    }
    case Group::Markers:
      // Advanced mode puts another button first, so IPR moves from button 0 to the next one.
      if (advanced && button == 0) toasts.push_back(info("module-command-not-available"));
      else toggle_ipr(v, c, toasts);
      break;
    case Group::Solids:
      if (button == 0) toggle_study_layer(v, c, toasts);
      else if (button == 1) toggle_target_layer(v, c, toasts);
      else return true;
      break;
    case Group::Fit: v.fit_requested = true; break;
  }
  return false;
}

// The highest stage index, not the number of stages: indices 0 to 20 give 20. Without stages it is
// 0.
uint32_t last_stage(const qv_case::CaseState& state) {
  uint32_t last = 0;
  if (const auto* s = overlay::aligners(state))
    for (const auto& st : s->stages) last = std::max(last, st.index);
  return last;
}

std::expected<qv_json::Value, std::string> set_window_view(ViewState& v, const qv_case::CaseState& state,
                                                          const WindowView& w, Timeline timeline, const Forced& forced,
                                                          Toasts& toasts) {
  // Both names are checked before anything is changed, so an unknown view or model returns an
  // error and leaves the state as it was.
  std::optional<ViewChoice> view;
  if (w.view) {
    view = view_from_name(*w.view);
    if (!view) return std::unexpected("unknown view " + *w.view + ": occlusal, front, left, right or back");
  }
  std::optional<bool> teeth;
  if (w.model) {
    if (*w.model == "teeth") teeth = true;
    else if (*w.model == "scan") teeth = false;
    else return std::unexpected("unknown model " + *w.model + ": scan or teeth");
  }
  const CaseView c = CaseView::of(state);
  if (view) set_view(v, *view, c);
  if (teeth) v.teeth_on = *teeth;
  const uint32_t last = last_stage(state);
  if (w.stage) {
    // A stage past the end is clamped: 30 with a last stage of 20 gives 20.
    timeline.stage = std::min(*w.stage, last);
    timeline.playing = false;
  }
  // Toggling only on a difference makes a repeated request harmless. The target layer may still
  // refuse to go on, which the reply shows because it reads the flag back.
  if (w.study && *w.study != v.study_on) toggle_study_layer(v, c, toasts);
  if (w.target && *w.target != v.target_on) toggle_target_layer(v, c, toasts);
  if (w.colours) v.colours_on = *w.colours;
  if (w.marks) v.marks_on = *w.marks;
  if (w.numbers) v.numbers_on = *w.numbers;
  if (w.contacts) v.contacts_on = *w.contacts;
  // Evaluated after the flags are applied, since the callback reads them. Without a callback, the
  // contacts layer alone decides.
  const bool forced_now = forced ? forced(v) : v.contacts_on;
  qv_json::Value out = qv_json::Value::object();  // members sorted by name
  out["view"] = view_name(v.view_choice);
  out["stage"] = timeline.stage;
  out["last_stage"] = last;
  out["study"] = v.study_on;
  out["target"] = v.target_on;
  out["model"] = v.teeth_on ? "teeth" : "scan";
  out["colours"] = v.colours_on;
  out["marks"] = v.marks_on;
  out["numbers"] = v.numbers_on;
  out["contacts"] = v.contacts_on;
  // The `_shown` members differ from the plain flags when the forced state overrides a layer that
  // is switched on.
  out["study_shown"] = v.study_on && !forced_now;
  out["teeth_shown"] = v.teeth_on && !forced_now;
  return out;
}

}  // namespace qv_workspace::toolbar
