#pragma once
// A dual-axis turntable that exists only in software.
//
// `SimRig` holds one simulated clock and the motion of both axes behind one
// mutex; it is shared by the simulated table, which changes the motions, and
// the simulated scanner, which reads the angles and, while it streams,
// drives the clock one frame interval per frame. The clock follows the
// injected wall clock while no scanner streams. It counts whole nanoseconds,
// so frame steps add up exactly (ten steps of 0.1 s make 1 s).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "qv_base/clock.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_turntable::sim {

inline constexpr std::string_view kBackendId = "sim";
inline constexpr std::string_view kDeviceId = "sim-turntable";
inline constexpr std::string_view kDeviceName = "Simulated dual-axis turntable";
inline constexpr float kMinSpeed = 0.5f;
inline constexpr float kMaxSpeed = 720.0f;
inline constexpr double kRangeTolerance = 0.001;

TurntableInfo device_info();
// Rotation unbounded, tilt -30 to 30; both polled, both absolute.
std::vector<AxisInfo> device_axes();

// The current motion of one axis (simulated times in nanoseconds).
struct AxisMotion {
  int64_t start_ns = 0;
  float from_deg = 0.0f;
  float to_deg = 0.0f;
  float speed_deg_s = 30.0f;  // always positive

  // The simulated time at which the move ends (saturated).
  int64_t end_ns() const;
  float angle_at(int64_t t_ns) const;
};

class SimRig {
 public:
  static std::shared_ptr<SimRig> create(std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock());

  // Brings the clock up to date, then records whether a scanner paces it.
  void set_streaming(bool streaming);
  // Adds dt seconds (negative or NaN count as 0) without wall time and
  // returns (rotate, tilt) at the new time.
  std::pair<float, float> advance(double dt_s);
  std::pair<float, float> pose();
  double clock_s();
  bool attached();
  bool link_up();
  // n = 0: the link drops now; n > 0: on the n-th next move command.
  void inject_link_drop(uint32_t n, bool allow_reconnect);

  const std::shared_ptr<const qv_base::Clock>& clock() const { return clock_; }

 private:
  friend class SimTurntable;
  friend class SimTurntableBackend;

  struct Inner {
    int64_t sim_ns = 0;
    qv_base::Clock::time_point last_tick;
    AxisMotion rotate{0, 0.0f, 0.0f, 30.0f};
    AxisMotion tilt{0, 0.0f, 0.0f, 15.0f};
    bool streaming = false;
    bool attached = false;
    bool fast = false;
    bool link_up = true;
    std::optional<uint32_t> drop_after;
    bool reconnect_fails = false;

    AxisMotion& motion(AxisKind k) { return k == AxisKind::Rotate ? rotate : tilt; }
  };

  explicit SimRig(std::shared_ptr<const qv_base::Clock> clock);
  // Caller holds mu_.
  void tick(Inner& in);

  std::shared_ptr<const qv_base::Clock> clock_;
  std::mutex mu_;
  Inner in_;
};

class SimTurntable;

class SimTurntableBackend final : public TurntableBackend {
 public:
  // A new rig of its own, fast off.
  SimTurntableBackend();
  SimTurntableBackend(std::shared_ptr<SimRig> rig, bool fast);

  std::string_view id() const override { return kBackendId; }
  TurntableResult<void> availability() override { return {}; }
  TurntableResult<std::vector<TurntableInfo>> list(std::chrono::nanoseconds search) override;
  TurntableResult<std::unique_ptr<Turntable>> open(std::string_view id) override;

  const std::shared_ptr<SimRig>& rig() const { return rig_; }

 private:
  std::shared_ptr<SimRig> rig_;
  bool fast_ = false;
};

class SimTurntable final : public Turntable {
 public:
  explicit SimTurntable(std::shared_ptr<SimRig> rig) : rig_(std::move(rig)) {}
  ~SimTurntable() override;
  SimTurntable(const SimTurntable&) = delete;
  SimTurntable& operator=(const SimTurntable&) = delete;

  TurntableInfo info() const override { return device_info(); }
  std::vector<AxisInfo> axes() const override { return device_axes(); }
  TurntableResult<void> move_by(AxisKind axis, float delta_deg) override;
  TurntableResult<void> move_to(AxisKind axis, float angle_deg) override;
  TurntableResult<void> set_speed(AxisKind axis, float deg_per_s) override;
  TurntableResult<void> stop() override;
  TurntableResult<void> home() override;
  TurntableResult<std::optional<float>> position(AxisKind axis) override;
  TurntableResult<void> wait_settled(AxisKind axis, std::chrono::nanoseconds timeout, const CancelFn& cancel) override;
  ProbeFn probe() const override;
  LinkFn link() const override;
  TurntableResult<void> reconnect(std::chrono::nanoseconds timeout, const CancelFn& cancel) override;

 private:
  TurntableResult<void> start_move(AxisKind axis, float target_deg);
  std::shared_ptr<SimRig> rig_;
};

}  // namespace qv_turntable::sim
