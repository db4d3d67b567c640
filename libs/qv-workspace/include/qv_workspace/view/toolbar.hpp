#pragma once
// The view's toolbar: its items and their packing into rows, the standard
// views with the occlusal rule, the arch, IPR and model-layer toggles and
// the window-view operation automation uses to set the same state.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_viewport/camera/camera.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qv_workspace/view/state.hpp"

namespace qv_workspace::toolbar {

enum class Group : uint8_t { Arches, Model, Display, Measuring, Layers, Markers, Solids, Fit };

struct Item {
  enum class Tag : uint8_t { View, Group };
  Tag tag = Tag::View;
  ViewChoice view = ViewChoice::Occlusal;
  Group group = Group::Arches;
  static Item of(ViewChoice v) { return {Tag::View, v, {}}; }
  static Item of(Group g) { return {Tag::Group, {}, g}; }
  bool is_view() const { return tag == Tag::View; }
  bool operator==(const Item&) const = default;

  // The five views, then the groups; Measuring only in advanced mode.
  static std::vector<Item> all(bool advanced);
  // `segment` is the width of a text segment showing the key's text.
  float width(const std::function<float(std::string_view key)>& segment, bool advanced) const;
};

std::string_view view_key(ViewChoice v);    // "ws-view-occlusal" ...
std::string_view view_name(ViewChoice v);   // "occlusal" ...
std::optional<ViewChoice> view_from_name(std::string_view name);

using Rows = std::vector<std::vector<Item>>;
Rows toolbar_rows(const std::function<float(std::string_view key)>& segment, float available, bool advanced);
float toolbar_height(size_t rows);

// What the arch and layer toggles read of the case besides the view state.
struct CaseView {
  bool has_upper = false, has_lower = false;  // the case has a scan of the role
  bool any_scan = false;
  bool ipr_planned = false, target_poses = false, study_models = false;
  static CaseView of(const qv_case::CaseState& state);
};

// 4 (the upper arch from below) when the upper arch is shown and present or
// the lower one is absent; else 5.
uint8_t occlusal_view(const ViewState& v, const CaseView& c);
uint8_t std_view_of(ViewChoice choice, const ViewState& v, const CaseView& c);
// The orientation the view shows now: the camera's, else the pending or
// chosen view's.
qv_viewport::Quat camera_rotation(const ViewState& v, const CaseView& c);

void set_view(ViewState& v, ViewChoice choice, const CaseView& c);

// Arch toggles: a shown arch hides only when the other is shown and
// usable; in an occlusal view the camera follows the arch shown.
bool arch_can_hide(const ViewState& v, const CaseView& c, qv_case::ScanRole arch);
void toggle_arch(ViewState& v, const CaseView& c, qv_case::ScanRole arch);

// The tooltip of segment `button` (0 or 1) of the Arches or Model group:
// an arch that must stay shown says so; the model segments say why the
// scans are shown while a tool, the contact map or the region view forces
// them (`forced`), and which arches show their scan because they changed
// after the 3D teeth were built (`outdated`, translated arch names).
std::string segment_tip(Group g, uint8_t button, const ViewState& v, const CaseView& c, bool forced,
                        const std::optional<std::string>& outdated);

using Toasts = std::vector<ViewToast>;
void toggle_ipr(ViewState& v, const CaseView& c, Toasts& toasts);
void toggle_study_layer(ViewState& v, const CaseView& c, Toasts& toasts);
void toggle_target_layer(ViewState& v, const CaseView& c, Toasts& toasts);

// A click on the toolbar: button `button` of the item (a view has one).
// Applies it to the view; the aligner layer runs a command, which the
// caller starts (`aligner::toggle_layer`) when this answers true.
bool apply_click(ViewState& v, const CaseView& c, const Item& item, uint8_t button, bool advanced, Toasts& toasts);

// The last stage of the case's plan (0 without stages).
uint32_t last_stage(const qv_case::CaseState& state);

struct WindowView {
  std::optional<std::string> view;
  std::optional<uint32_t> stage;
  std::optional<bool> study, target;
  std::optional<std::string> model;
  std::optional<bool> colours, marks, numbers, contacts;
};
// The timeline's part of the window view.
struct Timeline {
  uint32_t& stage;
  bool& playing;
};
// `forced`: the view is forced to the scans now (a tool, the contact map
// or the region view), before the request's own contact flag is applied.
using Forced = std::function<bool(const ViewState&)>;
std::expected<qv_json::Value, std::string> set_window_view(ViewState& v, const qv_case::CaseState& state,
                                                          const WindowView& w, Timeline timeline, const Forced& forced,
                                                          Toasts& toasts);

}  // namespace qv_workspace::toolbar
