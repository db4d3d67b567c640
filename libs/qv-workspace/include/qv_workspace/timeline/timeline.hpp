#pragma once
// The stage timeline: which aligner stage the view shows, playing the
// stages one after another, and the stage-0 overlay.
#include <cstdint>
#include <string>

#include "qv_case/case.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_workspace::keys {
class KeyInput;
}

namespace qv_workspace::timeline {

inline constexpr double kPlaySeconds = 0.6;

struct TimelineModel {
  bool present = false;
  uint32_t last = 0;
  uint32_t interval_days = 0;
  static TimelineModel from_state(const qv_case::CaseState& state);
  bool operator==(const TimelineModel&) const = default;
};

struct TimelineState {
  double last_tick = 0;
  uint32_t stage = 0;
  bool playing = false;
  bool overlay0 = false;

  // One frame's worth of state changes, before drawing: the clamp and the
  // playback step. True when a repaint should follow (still playing).
  bool advance(const TimelineModel& model, double now);
  void first() { stage = 0; }
  void previous(uint32_t h);
  void next(uint32_t h);
  void last(uint32_t h) { stage = h; }
  void play_pause(uint32_t h, double now);
  // The timeline keys (comma, period, Home, End, Space; Shift steps 5).
  void keys(keys::KeyInput& input, uint32_t last, double now);
};

// "03", "20"; at least two digits.
std::string stage_text(uint32_t stage);
// Whole weeks of treatment at a stage, held to 32 bits.
uint32_t week(uint32_t stage, uint32_t interval_days);

void show(qv_ui::Ui& ui, const TimelineModel& model, TimelineState& state);

}  // namespace qv_workspace::timeline
