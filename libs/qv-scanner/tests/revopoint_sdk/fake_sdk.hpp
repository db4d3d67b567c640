#pragma once
// The knobs and counters of the fake vendor camera library that the tests
// build; it exports `fakeSdkControl` next to the vendor entry points.
#include <cstdint>

struct FakeSdkControl {
  int create_system_calls;
  int live_systems;
  int lists_created, lists_deleted;
  int connects, disconnects;
  int streams_started, streams_stopped;
  int frames_obtained, frames_released;
  int camera_count;
  uint8_t cameras[4][160];
  int connect_fails;
  int profile_count;
  struct {
    int32_t format, width, height;
    float fps;
  } profiles[8];
  int32_t started_format, started_width, started_height;
  int32_t range_result;
  float range_min, range_max;
  int set_calls;
  float last_set;
  int32_t set_result;
  float depth_scale;
  int32_t ext_result;
  uint16_t intr_w, intr_h;
  float intr[9];
  int32_t intr_result;
  int32_t frame_result;
  int frame_null;
  int32_t frame_w, frame_h, frame_format, frame_size;
  int data_null;
  uint16_t fill;
  int32_t last_timeout;
};

extern "C" FakeSdkControl* fakeSdkControl();
