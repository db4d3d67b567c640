// A stand-in for the vendor camera library with the entry points the
// backend resolves; its behaviour is steered through `fakeSdkControl`.
#include "fake_sdk.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

// C linkage keeps the names unmangled for lookup by dlsym, and default visibility exports them
// even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Static storage starts zeroed, so a freshly loaded copy has no cameras and its calls report
// success until a test changes a field.
FakeSdkControl g;
// Only the addresses of these are used, as opaque non-null handles.
int g_system_token, g_camera_token, g_stream_token;
struct Frame {
  std::vector<uint8_t> data;
};
}  // namespace

EXPORT FakeSdkControl* fakeSdkControl() { return &g; }

EXPORT void* createSystem() {
  ++g.create_system_calls;
  ++g.live_systems;
  return &g_system_token;
}
EXPORT void deleteSystem(void*) { --g.live_systems; }
EXPORT void* systemCreateCameraInfoList(void*, int32_t* count) {
  *count = g.camera_count;
  ++g.lists_created;
  // Copies all the slots whatever camera_count says. The caller owns the block and returns it
  // through systemDeleteCameraInfoList.
  void* copy = std::malloc(sizeof g.cameras);
  std::memcpy(copy, g.cameras, sizeof g.cameras);
  return copy;
}
EXPORT void systemDeleteCameraInfoList(void* l) {
  ++g.lists_deleted;
  std::free(l);
}
EXPORT void* systemConnectCamera(void*, const void*) {
  // Returns before counting, so a refused connection does not upset the balance of connects and
  // disconnects.
  if (g.connect_fails) return nullptr;
  ++g.connects;
  return &g_camera_token;
}
EXPORT void systemDisconnectCamera(void*, void*) { ++g.disconnects; }
EXPORT void* cameraCreateStreamInfoList(void*, int32_t, int32_t* count) {
  *count = g.profile_count;
  if (g.profile_count == 0) return nullptr;
  void* copy = std::malloc(sizeof g.profiles);
  std::memcpy(copy, g.profiles, sizeof g.profiles);
  return copy;
}
EXPORT void cameraDeleteStreamInfoList(void* l) { std::free(l); }
EXPORT void* cameraStartStream(void*, int32_t, const void* profile, void*, void*) {
  // Reads the profile as consecutive 32-bit integers: format, width, height.
  const auto* p = static_cast<const int32_t*>(profile);
  g.started_format = p[0];
  g.started_width = p[1];
  g.started_height = p[2];
  ++g.streams_started;
  return &g_stream_token;
}
EXPORT void cameraStopStream(void*) { ++g.streams_stopped; }
EXPORT int32_t cameraGetFrame(void*, void** frame, int32_t timeout) {
  g.last_timeout = timeout;
  // With frame_null set and frame_result 0, this reports success but hands out no frame.
  if (g.frame_null || g.frame_result == 7) {
    *frame = nullptr;
    return g.frame_result;
  }
  if (g.frame_result != 0) {
    *frame = nullptr;
    return g.frame_result;
  }
  auto* f = new Frame;
  // A negative size allocates nothing here, while frameGetDataSize still reports the raw value.
  const int32_t n = g.frame_size > 0 ? g.frame_size : 0;
  f->data.resize(static_cast<size_t>(n));
  // Writes fill as 16-bit little-endian values; 50 becomes the bytes 50, 0. An odd last byte stays
  // zero.
  for (size_t i = 0; i + 1 < f->data.size(); i += 2) {
    f->data[i] = g.fill & 0xFF;
    f->data[i + 1] = g.fill >> 8;
  }
  ++g.frames_obtained;
  *frame = f;
  return 0;
}
EXPORT void cameraReleaseFrame(void*, void* frame) {
  ++g.frames_released;
  delete static_cast<Frame*>(frame);
}
EXPORT int32_t cameraGetPropertyRange(void*, int32_t, int32_t, float* mn, float* mx, void* third) {
  // The caller must supply at least eight writable bytes for the third output.
  std::memset(third, 0, 8);
  *mn = g.range_min;
  *mx = g.range_max;
  return g.range_result;
}
EXPORT int32_t cameraSetProperty(void*, int32_t, int32_t, float v) {
  ++g.set_calls;
  g.last_set = v;
  return g.set_result;
}
EXPORT int32_t cameraGetPropertyExtension(void*, int32_t, void* buf) {
  std::memcpy(buf, &g.depth_scale, 4);
  return g.ext_result;
}
EXPORT int32_t cameraGetStreamIntrinsics(void*, int32_t, void* out) {
  auto* b = static_cast<uint8_t*>(out);
  // The layout is width at byte 0, height at byte 2 and nine floats from byte 4, 40 bytes in all.
  // It is filled in even when intr_result reports an error.
  std::memcpy(b, &g.intr_w, 2);
  std::memcpy(b + 2, &g.intr_h, 2);
  std::memcpy(b + 4, g.intr, 36);
  return g.intr_result;
}
EXPORT double frameGetTimestamp(void*) { return 0.0; }
// The pointer refers to the frame's own buffer and is valid until cameraReleaseFrame.
EXPORT const void* frameGetData(void* f) { return g.data_null ? nullptr : static_cast<Frame*>(f)->data.data(); }
EXPORT const void* frameGetDataByFormat(void* f, int32_t) { return frameGetData(f); }
EXPORT int32_t frameGetDataSize(void*) { return g.frame_size; }
EXPORT int32_t frameGetWidth(void*) { return g.frame_w; }
EXPORT int32_t frameGetHeight(void*) { return g.frame_h; }
#ifndef QV_FAKE_SDK_WITHOUT_FORMAT
// Left out of one build so that the loader can be tested against a library that lacks an entry
// point.
EXPORT int32_t frameGetFormat(void*) { return g.frame_format; }
#endif
