/*
 * Draws the segmentation, tooth and case analysis panels and turns finished edits into JSON
 * commands for the host. The leaf functions derive verdicts, texts and patches from the stored
 * aligners data, and the analysis functions build the panels on them. Each frame shows the stored
 * values, except for one still being dragged or typed, which stays in PanelState until the gesture
 * ends. The resulting command goes out through host.run after the widgets are drawn. BiteCheck
 * remembers its answer for one case state, so asking again every frame does not evaluate it again.
 */
#include "qv_workspace/panels/analysis.hpp"

#include <cmath>
#include <limits>

#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/tools/number.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qva_algo/diagnosis/edit.hpp"
#include "qva_algo/occlusion/related.hpp"

namespace qv_workspace {

using qv_case::ScanRole;
using qv_json::Value;
namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;

namespace leaf {

// Lists the upper run before the lower one and skips an arch without a run. A null state gives an
// empty list, so callers can pass host.aligners() unchecked.
std::vector<SegRun> case_seg_runs(const qva_model::AlignersState* s) {
  std::vector<SegRun> out;
  if (!s) return out;
  for (ScanRole role : {ScanRole::Upper, ScanRole::Lower})
    if (auto it = s->segmentation_runs.find(role); it != s->segmentation_runs.end())
      out.push_back({it->second.teeth, it->second.seconds, role});
  return out;
}

// Rounds the slider value to the field's decimals and returns a patch only if it differs from the
// stored value by at least half a unit of the last decimal. With eta_convex stored as 0.2, a value
// of 0.204 rounds back to 0.2 and gives nothing, while 0.21 gives {"eta_convex": 0.21}. A field
// above 2 gives nothing.
std::optional<Value> seg_patch(const qva_model::SegmentationSettings& stored, size_t field, float value) {
  // Indexed by field: target_faces, eta_convex, sigma. These have to agree with the decimals in
  // kSegFields, or the slider shows a different precision from the one stored.
  static constexpr unsigned kDecimals[] = {0, 2, 1};
  if (field > 2) return std::nullopt;
  const double scale = std::pow(10.0, kDecimals[field]);
  const double v = std::round(static_cast<double>(value) * scale) / scale;
  const double old = field == 0 ? static_cast<double>(stored.target_faces) : field == 1 ? stored.eta_convex : stored.sigma;
  if (std::abs(v - old) < 0.5 / scale) return std::nullopt;
  Value out = Value::object();
  if (field == 0) {
    // Converting a double outside the range of uint64_t is undefined behaviour, so large values
    // are capped at the maximum and negative ones stay at 0.
    uint64_t n = 0;
    if (v >= 18446744073709551615.0) n = std::numeric_limits<uint64_t>::max();
    else if (v > 0) n = static_cast<uint64_t>(v);
    out["target_faces"] = n;
  } else {
    out[field == 1 ? "eta_convex" : "sigma"] = v;
  }
  return out;
}

void card(qv_ui::Ui& ui, const std::function<void(qv_ui::Ui&)>& content) { kit::card(ui, content); }
void figure(qv_ui::Ui& ui, std::string_view label, std::string_view value) { kit::figure(ui, label, value); }

// Takes required minus available space, so a positive number means crowding. Both limits are
// exclusive: 0.5 and -0.5 still count as balanced. The second member of a Verdict is an index into
// the tone tables of verdict_badge.
Verdict space_verdict(double d) {
  if (d > 0.5) return {"ws-ca-crowding", 3};
  if (d < -0.5) return {"ws-ca-spacing", 1};
  return {"ws-ca-balanced", 2};
}

// The first limit is exclusive and the others are inclusive: 1.0 is already minimal, 3.0 is still
// minimal and 3.1 is moderate.
Verdict little_verdict(double l) {
  if (l < 1) return {"ws-ca-little-perfect", 2};
  if (l <= 3) return {"ws-ca-little-minimal", 2};
  if (l <= 6) return {"ws-ca-little-moderate", 1};
  if (l <= 9) return {"ws-ca-little-severe", 3};
  return {"ws-ca-little-very-severe", 4};
}

// Rounds before comparing, because the card prints the rounded score: 20.6 is shown as 21 and has
// to read as moderate, not easy. Negative scores count as 0.
Verdict complexity_verdict(double score) {
  const double s = std::max(std::round(score), 0.0);
  if (s < 21) return {"ws-ca-level-easy", 2};
  if (s < 41) return {"ws-ca-level-moderate", 1};
  if (s < 61) return {"ws-ca-level-difficult", 3};
  return {"ws-ca-level-very-complex", 4};
}

// Adds a plus sign only above 0.05, so a value close to zero does not look like a real surplus.
// Negative values get no extra sign here.
std::string difference_text(double mm_value) { return (mm_value > 0.05 ? "+" : "") + mm(mm_value); }

namespace {

// The tone indexes both tables, which must keep the same order. It has to lie between 0 and 4,
// since nothing checks it here.
void verdict_badge(qv_ui::Ui& ui, Verdict v) {
  static constexpr std::string_view kGlyph[] = {"\uE18A", "\uE18C", "\uE182", "\uE4E0", "\uE4F8"};
  static constexpr w::BadgeTone kTone[] = {w::BadgeTone::Neutral, w::BadgeTone::Info, w::BadgeTone::Success,
                                           w::BadgeTone::Warning, w::BadgeTone::Danger};
  w::badge_icon(ui, kTone[v.tone], kGlyph[v.tone], t(v.key));
}

void arch_card(qv_ui::Ui& ui, const qva_model::Diagnosis& d, ScanRole role, const qva_model::ArchSpace& a,
               bool advanced) {
  kit::card(ui, [&](qv_ui::Ui& c) {
    kit::title(c, t(role == ScanRole::Upper ? "ws-role-upper" : "ws-role-lower"));
    kit::figure(c, t("ws-ca-available"), mm(a.available_mm) + " mm");
    kit::figure(c, t("ws-ca-required"), mm(a.required_mm) + " mm");
    // The diagnosis value takes precedence, with the arch measurements as fallback: 70 mm required
    // and 68 mm available give +2 mm, which reads as crowding. The badge uses this same number, so
    // text and verdict cannot disagree.
    const double diff = d.crowding_mm(role).value_or(a.required_mm - a.available_mm);
    kit::figure(c, t("ws-ca-difference"), difference_text(diff) + " mm");
    verdict_badge(c, space_verdict(diff));
    const double little = d.little_index_mm(role).value_or(a.little_index_mm);
    if (advanced) kit::figure(c, t("ws-ca-little"), mm(little) + " mm");
    verdict_badge(c, little_verdict(little));
    if (advanced && d.details.contains(role)) {
      kit::figure(c, t("ws-ca-midline"), difference_text(d.midline_offset_mm(role)) + " mm");
      kit::figure(c, t("ws-ca-largest"), mm(d.largest_space_mm(role)) + " mm");
    }
    if (!d.edits_of(role).is_empty()) verdict_badge(c, {"ws-ca-has-hand", 1});
  });
}

}  // namespace

void case_analysis(qv_ui::Ui& ui, const qv_case::CaseState& state, bool advanced) {
  const auto* s = state.module_data<qva_model::AlignersState>("aligners");
  if (!s || s->diagnosis.arches.empty()) {
    kit::caption(ui, t("ws-ca-not-run"));
    return;
  }
  const auto& d = s->diagnosis;
  kit::title(ui, t("ws-ca-title"));
  kit::space(ui, 6);
  for (ScanRole role : {ScanRole::Upper, ScanRole::Lower})
    if (auto it = d.arches.find(role); it != d.arches.end())
      ui.with_id_salt(role == ScanRole::Upper ? "upper" : "lower",
                      [&](qv_ui::Ui& u) { arch_card(u, d, role, it->second, advanced); });
  // A single arch gets this card only if a ratio exists anyway. With two arches it appears even
  // without ratios, so that the caption can explain why they are absent.
  if (advanced && (d.arches.size() > 1 || d.bolton_anterior || d.bolton_overall)) {
    kit::card(ui, [&](qv_ui::Ui& c) {
      kit::title(c, t("ws-ca-bolton"));
      auto ratio = [&](const std::optional<double>& v) { return v ? mm(*v) + " %" : t("ws-ca-bolton-none"); };
      kit::figure(c, t("ws-ca-bolton-anterior"), ratio(d.bolton_anterior));
      kit::figure(c, t("ws-ca-bolton-overall"), ratio(d.bolton_overall));
      if (!d.bolton_anterior || !d.bolton_overall) kit::caption(c, t("ws-ca-bolton-none-why"));
    });
  }
  if (d.complexity_score) {
    kit::card(ui, [&](qv_ui::Ui& c) {
      kit::title(c, t("ws-ca-complexity"));
      c.horizontal([&](qv_ui::Ui& row) {
        w::label(row, num(std::round(*d.complexity_score), 0), fonts::medium(13), qv_ui::theme::colors(row).text_primary);
        verdict_badge(row, complexity_verdict(*d.complexity_score));
      });
    });
  }
}

}  // namespace leaf

namespace analysis {

namespace {
// Limits, step, shown decimals and reset value of one segmentation slider. The key also identifies
// the slider in PanelState while it is dragged.
struct SegField {
  std::string_view key, label;
  float min, max, step;
  unsigned decimals;
  float reset;
};
// The order is a contract: segment_params uses the position as index into its value list and
// passes it to leaf::seg_patch as the field number.
constexpr SegField kSegFields[] = {{"target_faces", "ws-seg-target-faces", 5000, 200000, 1000, 0, 30000},
                                   {"eta_convex", "ws-seg-eta-convex", 0.01f, 1, 0.01f, 2, 0.2f},
                                   {"sigma", "ws-seg-sigma", 0.1f, 10, 0.1f, 1, 1}};

constexpr std::string_view kEditLabels[] = {"ws-ca-edit-crowding", "ws-ca-edit-little", "ws-ca-edit-midline",
                                            "ws-ca-edit-largest"};
// Minimum and maximum in mm, in the order of kEditLabels. Crowding is signed here as it is
// displayed, positive for too little space.
constexpr double kEditRange[][2] = {{-30, 30}, {0, 40}, {-10, 10}, {0, 20}};
}  // namespace

// Draws the three sliders and sends at most one patch per frame. Without aligners data the sliders
// start from the default settings.
void segment_params(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  const auto* s = host.aligners();
  const qva_model::SegmentationSettings stored = s ? s->settings.segmentation : qva_model::SegmentationSettings{};
  const double values[] = {static_cast<double>(stored.target_faces), stored.eta_convex, stored.sigma};
  std::optional<std::pair<size_t, float>> commit;
  ui.with_id_salt("qv-workspace-segmentation", [&](qv_ui::Ui& u) {
    kit::enabled_scope(u, !host.busy, [&](qv_ui::Ui& f) {
      for (size_t i = 0; i < 3; ++i) {
        const SegField& fd = kSegFields[i];
        // The stored setting does not change during a drag, so the slider must be fed the buffered
        // value or it would jump back on the next frame.
        float v = st.segment_drag && st.segment_drag->first == fd.key ? st.segment_drag->second
                                                                      : static_cast<float>(values[i]);
        v = std::clamp(v, fd.min, fd.max);
        const auto r = w::labeled_slider(f, leaf::t(fd.label), v, {fd.min, fd.max}, fd.step, fd.decimals, "", fd.reset);
        // The frame in which the drag stops falls through to the second branch and commits. A
        // change without a drag commits at once.
        if (r.dragged && !r.drag_stopped) {
          st.segment_drag = std::pair{std::string(fd.key), v};
        } else if (r.drag_stopped || r.changed) {
          st.segment_drag.reset();
          commit = std::pair{i, v};
        }
        kit::space(f, 4);
      }
    });
  });
  // seg_patch drops a gesture that ended where it began, so no command is run for it.
  if (commit)
    if (auto p = leaf::seg_patch(stored, commit->first, commit->second); p && host.run)
      host.run("aligners.settings.segmentation", std::move(*p));
}

void segment_results(qv_ui::Ui& ui, const panels::Host& host) {
  const auto& pal = qv_ui::theme::colors(ui);
  for (const std::string& line : leaf::seg_lines(leaf::case_seg_runs(host.aligners())))
    kit::wrapped(ui, line, 13, pal.text_primary);
}

// Shows teeth that are not built and arches that are outdated as two independent warnings; with
// neither, nothing is drawn. host.state must not be null.
void teeth_results(qv_ui::Ui& ui, const panels::Host& host) {
  const auto lines = overlay::unbuilt_lines(*host.state);
  const auto reasons = overlay::outdated_reasons(*host.state);
  if (!lines.empty()) {
    kit::warn_badge(ui, leaf::t("ws-teeth-unbuilt"));
    kit::space(ui, 4);
    for (const auto& l : lines) kit::caption(ui, l);
    kit::space(ui, 6);
  }
  if (reasons) {
    kit::warn_badge(ui, leaf::t("ws-teeth-outdated"));
    kit::space(ui, 4);
    kit::caption(ui, leaf::tr_args("ws-teeth-outdated-detail", {{"arches", *reasons}}));
    kit::space(ui, 6);
  }
}

void case_analysis_results(qv_ui::Ui& ui, const panels::Host& host) {
  leaf::case_analysis(ui, *host.state, kit::advanced(ui));
}

// Offers four editable values per diagnosed arch. A number being edited is buffered in
// st.diagnosis_edit with its arch and field, and becomes an action when the drag stops or the
// focus leaves. An arch without computed values is skipped, since there would be nothing to
// compare with or reset to.
void case_analysis_corrections(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  namespace edit = qva_algo::diagnosis::edit;
  const auto* s = host.aligners();
  if (!s || s->diagnosis.arches.empty()) {
    kit::caption(ui, leaf::t("ws-ca-edit-none"));
    return;
  }
  kit::caption(ui, leaf::t("ws-ca-edit-hint"));
  kit::space(ui, 6);
  const auto& pal = qv_ui::theme::colors(ui);
  // (arch, field, value or reset)
  std::optional<std::tuple<ScanRole, size_t, std::optional<double>>> action;
  kit::enabled_scope(ui, !host.busy, [&](qv_ui::Ui& f) {
    for (ScanRole role : {ScanRole::Upper, ScanRole::Lower}) {
      if (!s->diagnosis.arches.contains(role)) continue;
      const auto computed = edit::computed_values(*s, role);
      if (!computed) continue;
      const auto& d = s->diagnosis;
      const auto edits = d.edits_of(role);
      // Crowding is the stored discrepancy with its sign turned: -3 mm is shown as 3 mm. The order
      // has to match kEditLabels, kEditRange and the field numbers edit_params expects.
      const double current[] = {-d.discrepancy_mm(role).value_or((*computed)[0]),
                                d.little_index_mm(role).value_or((*computed)[1]), d.midline_offset_mm(role),
                                d.largest_space_mm(role)};
      const double shown_computed[] = {-(*computed)[0], (*computed)[1], (*computed)[2], (*computed)[3]};
      const bool edited[] = {edits.discrepancy_mm.has_value(), edits.little_index_mm.has_value(),
                             edits.midline_offset_mm.has_value(), edits.largest_space_mm.has_value()};
      f.with_id_salt(role == ScanRole::Upper ? "upper" : "lower", [&](qv_ui::Ui& a) {
        kit::card(a, [&](qv_ui::Ui& c) {
          kit::title(c, leaf::t(role == ScanRole::Upper ? "ws-role-upper" : "ws-role-lower"));
          for (size_t i = 0; i < 4; ++i) {
            c.with_id_salt(kEditLabels[i], [&](qv_ui::Ui& r) {
              const bool buffered =
                  st.diagnosis_edit && std::get<0>(*st.diagnosis_edit) == role && std::get<1>(*st.diagnosis_edit) == i;
              double v = buffered ? std::get<2>(*st.diagnosis_edit) : current[i];
              const auto resp = manual::number(r, leaf::t(kEditLabels[i]), v, {kEditRange[i][0], kEditRange[i][1]},
                                               0.1, " mm");
              // The small tolerance keeps mere focus from counting as an edit: the buffer is
              // filled only once the number differs from the current one.
              if ((resp.dragged || resp.has_focus) && std::abs(v - current[i]) > 1e-9)
                st.diagnosis_edit = std::tuple{role, i, v};
              if (resp.drag_stopped || resp.lost_focus) {
                const bool mine = st.diagnosis_edit && std::get<0>(*st.diagnosis_edit) == role &&
                                  std::get<1>(*st.diagnosis_edit) == i;
                if (mine) action = std::tuple{role, i, std::optional<double>(std::get<2>(*st.diagnosis_edit))};
                st.diagnosis_edit.reset();
              }
              r.horizontal([&](qv_ui::Ui& row) {
                w::label(row, leaf::tr_args("ws-ca-edit-computed", {{"value", leaf::mm(shown_computed[i])}}),
                         fonts::ui_weight(12, qv_ui::Weight::Regular), pal.text_secondary);
                if (edited[i]) {
                  w::badge_icon(row, w::BadgeTone::Info, "\uE18C", leaf::t("ws-ca-by-hand"));
                  // An empty value means reset. It is assigned after the commit above, so if
                  // leaving the field and pressing the button fall in one frame, the reset wins.
                  if (w::Button(leaf::t("ws-ca-reset")).with_size(w::ButtonSize::Small).show(row).clicked)
                    action = std::tuple{role, i, std::optional<double>()};
                }
              });
            });
          }
        });
      });
    }
  });
  if (action && host.run) {
    const auto& [role, field, value] = *action;
    host.run("aligners.diagnosis.edit-values", edit_params(role, field, value));
  }
}

Value edit_params(ScanRole role, size_t field, std::optional<double> value) {
  namespace edit = qva_algo::diagnosis::edit;
  Value values = Value::object();
  const std::string key(edit::key_of(edit::kEditFields[std::min<size_t>(field, 3)]));
  // The crowding field shows the stored discrepancy with its sign turned.
  values[key] = value ? Value(field == 0 ? -*value : *value) : Value();
  return Value({{"arch", role == ScanRole::Upper ? "upper" : "lower"}, {"values", std::move(values)}});
}

}  // namespace analysis

namespace panels {

// Recomputes only when it is given a different state object, which relies on a state not changing
// while it is shared. A null state answers false and leaves the remembered result alone.
bool BiteCheck::needed(const std::shared_ptr<const qv_case::CaseState>& state) {
  if (!state) return false;
  // Neither side ordering before the other means both share one owner. Comparing owners instead of
  // addresses matters because a new state may be allocated where a freed one used to be.
  if (!last_.owner_before(state) && !state.owner_before(last_) && !last_.expired()) return needed_;
  last_ = state;
  ++evaluations_;
  needed_ = qva_algo::occlusion::bite_needed(*state);
  return needed_;
}

// Returns null without a state as well, so callers have a single pointer to test.
const qva_model::AlignersState* Host::aligners() const {
  return state ? state->module_data<qva_model::AlignersState>("aligners") : nullptr;
}

}  // namespace panels
}  // namespace qv_workspace
