/*
 * Shows and plays the stages of an aligner plan. TimelineModel is a snapshot taken from the case:
 * whether stages exist, the highest index and the days per stage. TimelineState holds what the
 * user changes: the current stage, playback and the overlay switch. Each show call first lets
 * advance clamp the stage and move playback on, then draws the buttons, labels and slider from the
 * result and writes clicks back into the state. Keyboard input goes through keys, which changes
 * the same state.
 */
#include "qv_workspace/timeline/timeline.hpp"

#include <algorithm>
#include <limits>

#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/core/keys.hpp"
#include "qv_workspace/core/text.hpp"
#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::timeline {

namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;
using qv_ui::Key;

// Without aligners the default model is returned. With aligners but no stages, interval_days is
// filled in while present stays false.
TimelineModel TimelineModel::from_state(const qv_case::CaseState& state) {
  const auto* a = overlay::aligners(state);
  if (!a) return {};
  TimelineModel m;
  m.interval_days = a->settings.interval_days;
  for (const auto& s : a->stages) {
    m.present = true;
    // Takes the highest index, not the count, so the stages may come in any order.
    m.last = std::max(m.last, s.index);
  }
  return m;
}

// Returns whether playback was running on entry, so the call that stops it still leads to one more
// repaint.
bool TimelineState::advance(const TimelineModel& model, double now) {
  const uint32_t h = model.present ? model.last : 0;
  // The plan may have become shorter since the last frame, so the stage is clamped even while
  // paused.
  stage = std::min(stage, h);
  const bool was_playing = playing;
  if (playing && now - last_tick >= kPlaySeconds) {
    // Restarts the interval from now instead of adding kPlaySeconds, so a long pause between
    // frames moves on by one stage and does not skip several.
    last_tick = now;
    if (stage < h) {
      ++stage;
    } else {
      playing = false;  // stops on the last stage
    }
  }
  return was_playing;
}

// The test for 0 keeps the unsigned subtraction from wrapping round to a huge value, which min
// would turn into the last stage.
void TimelineState::previous(uint32_t h) { stage = stage == 0 ? 0 : std::min(stage - 1, h); }
void TimelineState::next(uint32_t h) { stage = std::min(stage + 1, h); }

void TimelineState::play_pause(uint32_t h, double now) {
  playing = !playing;
  if (playing) {
    // Playing from the last stage starts over at 0; otherwise playback would stop after one
    // interval.
    if (stage >= h) stage = 0;
    // Gives the current stage a full interval before the first move.
    last_tick = now;
  }
}

void TimelineState::keys(keys::KeyInput& input, uint32_t a, double now) {
  // Shift goes first so that a shifted press moves by 5 and is used up before the plain combo sees
  // it. From stage 3, Shift+Comma gives 0; from 10 of 12, Shift+Period gives 12.
  for (const bool shift : {true, false}) {  // a plain combo also matches a shifted press
    const uint32_t step = shift ? 5 : 1;
    if (input.consume({Key::Comma, false, shift})) stage = std::min(stage >= step ? stage - step : 0u, a);
    if (input.consume({Key::Period, false, shift})) stage = std::min(stage + step, a);
  }
  if (input.consume({Key::Home})) stage = 0;
  if (input.consume({Key::End})) stage = a;
  if (a > 0 && input.consume({Key::Space})) play_pause(a, now);
}

// Pads to two digits: 7 becomes "07", while 12 and 123 stay as they are.
std::string stage_text(uint32_t stage) {
  std::string s = std::to_string(stage);
  return s.size() < 2 ? "0" + s : s;
}

// Whole weeks, rounded down: stage 5 at 10 days is 50 / 7 = 7. The product is formed in 64 bits
// and the result capped, so large inputs cannot wrap.
uint32_t week(uint32_t stage, uint32_t interval_days) {
  const uint64_t wk = static_cast<uint64_t>(stage) * interval_days / 7;
  return wk > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(wk);
}

void show(qv_ui::Ui& ui, const TimelineModel& model, TimelineState& state) {
  const double now = ui.ctx().input_time();
  const uint32_t h = model.present ? model.last : 0;
  if (state.advance(model, now)) ui.ctx().request_repaint_after(std::chrono::milliseconds(100), "timeline");
  const qv_ui::Palette& p = qv_ui::theme::colors(ui);
  const std::string overlay_text = t("ws-tl-overlay0");
  const float full_toggle = w::toggle_width(ui, overlay_text);
  const float avail = ui.available().x;
  // Full width needs at least 212 left of the toggle plus the 16 gap. With 500 available and a 200
  // toggle, 500 is not below 428, so the full toggle stays and c is 284. Without a model, 284 -
  // 212 = 72 is under 160, so narrow is set and the empty text moves below the row.
  const bool compact = avail < full_toggle + 228;
  const float toggle = compact ? 44.0f : full_toggle;
  const float c = std::max(0.0f, avail - toggle - 16);
  const bool narrow = c - 212 < 160 && !model.present;
  const qv_ui::Rect area = ui.available_rect();
  const qv_ui::Rect row{area.min, {area.max.x, area.min.y + 36}};
  ui.child(qv_ui::Rect{row.min, {row.min.x + c, row.max.y}}, qv_ui::Direction::LeftToRight, [&](qv_ui::Ui& r) {
    r.set_item_spacing(4);
    struct B {
      const char* glyph;
      const char* tip;
      int act;
    };
    const B buttons[] = {{"\uE5A4", "ws-tl-first", 0},
                         {"\uE138", "ws-tl-prev", 1},
                         {state.playing ? "\uE39E" : "\uE3D0", "ws-tl-play", 2},
                         {"\uE13A", "ws-tl-next", 3},
                         {"\uE5A6", "ws-tl-last", 4}};
    for (const B& b : buttons) {
      // The button call stands first in the condition so that the button is drawn even without a
      // model; its click is then ignored.
      if (!w::icon_button_sized(r, b.glyph, t(b.tip), 36, model.present).clicked || !model.present) continue;
      switch (b.act) {
        case 0: state.first(); break;
        case 1: state.previous(h); break;
        case 2: state.play_pause(h, now); break;
        case 3: state.next(h); break;
        default: state.last(h); break;
      }
    }
    r.allocate_space({16, 0});
    if (model.present) {
      w::label(r, t("ws-tl-stage"), fonts::medium(13), p.text_secondary);
      w::label(r, stage_text(state.stage), fonts::mono_bold(20), p.text_primary);
      w::label(r,
               t_args("ws-tl-of-week", {{"last", std::to_string(h)},
                                        {"week", std::to_string(week(state.stage, model.interval_days))}}),
               fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_secondary);
    } else if (!narrow) {
      w::label(r, t("ws-tl-empty"), fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_secondary);
    }
  });
  ui.child(qv_ui::Rect{{row.max.x - toggle, row.min.y}, row.max}, [&](qv_ui::Ui& r) {
    if (compact) {
      w::toggle_compact(r, state.overlay0, overlay_text);
    } else {
      w::toggle_impl(r, state.overlay0, overlay_text, true);
    }
  });
  ui.allocate_space({avail, 36 + 6});
  if (narrow) w::label(ui, t("ws-tl-empty"), fonts::ui_weight(13, qv_ui::Weight::Regular), p.text_secondary);
  // The slider edits a copy, so without a model the stored stage is left alone. Moving it by hand
  // also stops playback, which would otherwise carry the stage on.
  uint32_t s = model.present ? state.stage : 0;
  const std::string label = model.present ? t("ws-tl-stage") + " " + stage_text(state.stage) : t("ws-tl-stage");
  if (w::stage_slider(ui, s, model.present ? model.last : 0, label).changed && model.present) {
    state.stage = s;
    state.playing = false;
  }
}

}  // namespace qv_workspace::timeline
