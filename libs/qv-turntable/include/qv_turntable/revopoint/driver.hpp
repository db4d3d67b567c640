#pragma once
// The Revopoint dual-axis turntable over Bluetooth LE.
//
// The table reports little (the rotation angle on request and the end of a
// rotation move; nothing about the tilt), so the driver keeps a motion model
// of both axes and predicts their angles between replies. Rotation angles
// in the model are unwrapped: they count whole turns.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_ble/ble.hpp"
#include "qv_turntable/revopoint/protocol.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_turntable::revopoint {

inline constexpr std::string_view kBackendId = "revopoint-ble";
inline constexpr size_t kMaxUnsolicited = 32;
// Reported angles beyond this are refused: the table reports 0 to 360, and
// no travel time follows from a wild value.
inline constexpr float kMaxReportedDeg = 1.0e6f;

using Instant = qv_base::Clock::time_point;
using Duration = std::chrono::nanoseconds;

struct Timing {
  Duration write_gap = std::chrono::milliseconds(150);
  Duration reply_window = std::chrono::milliseconds(1500);
  Duration poll_interval = std::chrono::milliseconds(500);
  Duration tilt_settle = std::chrono::milliseconds(500);
  float still_tolerance_deg = 0.05f;
};

// The predicted motion of one axis.
struct AxisModel {
  Instant start{};
  float from_deg = 0.0f;
  float to_deg = 0.0f;
  float speed_deg_s = 10.0f;  // always positive

  // When the motion ends (saturated far in the future for huge spans).
  Instant end() const;
  float predict(Instant t) const;
  void rebase(Instant t);
};

struct Model {
  std::mutex mu;
  AxisModel rotate;
  AxisModel tilt;
};

// What the Bluetooth library offers the backend; the defaults are qv_ble's
// entry points. Tests put their own links behind these.
struct BleApi {
  std::function<qv_ble::BleResult<void>()> availability;
  std::function<qv_ble::BleResult<std::vector<qv_ble::BleDeviceInfo>>(Duration, const qv_ble::NameFilter&)> scan;
  std::function<qv_ble::BleResult<std::unique_ptr<qv_ble::BleLink>>(std::string_view, const qv_ble::SerialSpec&,
                                                                     Duration)>
      connect;
  static BleApi system();
};

// Connects to the same table again within the given time-out.
using Connector = std::function<qv_ble::BleResult<std::unique_ptr<qv_ble::BleLink>>(Duration)>;

class RevopointTurntable final : public Turntable {
 public:
  // Start-up: reads the tilt range (defaults on silence) and the first angle.
  static TurntableResult<std::unique_ptr<RevopointTurntable>> create(
      std::unique_ptr<qv_ble::BleLink> link, TurntableInfo info, Timing timing = {},
      std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock());
  ~RevopointTurntable() override;
  RevopointTurntable(const RevopointTurntable&) = delete;
  RevopointTurntable& operator=(const RevopointTurntable&) = delete;

  void with_connector(Connector c) { connector_ = std::move(c); }

  TurntableInfo info() const override { return info_; }
  std::vector<AxisInfo> axes() const override;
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

  // The request/answer layer.
  TurntableResult<void> write(std::string_view line);
  TurntableResult<std::optional<Reply>> next_reply(Duration timeout);
  TurntableResult<std::optional<std::string>> command(std::string_view line);
  TurntableResult<std::vector<float>> query(std::string_view line);
  TurntableResult<std::vector<Reply>> exchange_raw(std::string_view line);
  const std::deque<Reply>& unsolicited() const { return unsolicited_; }

  TurntableResult<float> read_angle();
  // The reported angle moved by whole turns to within half a turn of the prediction.
  float unwrapped(float reported) const;
  TurntableResult<void> rotate_by(float delta_deg);
  TurntableResult<void> tilt_to(float angle_deg);

  std::pair<float, float> tilt_limits() const { return tilt_limits_; }
  std::optional<float> target_deg() const { return target_deg_; }
  // "RevopointTurntable { info: ..., tilt_limits: (-30.0, 30.0) }"
  std::string debug() const;

 private:
  struct LinkHolder {
    std::mutex mu;
    qv_ble::LinkState state;
  };

  RevopointTurntable(std::unique_ptr<qv_ble::BleLink> link, TurntableInfo info, Timing timing,
                     std::shared_ptr<const qv_base::Clock> clock);
  Instant now() const { return clock_->now(); }
  void stray(Reply r);
  void settled_at(float angle);
  TurntableResult<void> wait_tilt(Duration timeout, const CancelFn& cancel);
  TurntableResult<void> wait_rotation(Duration timeout, const CancelFn& cancel);
  bool completion_after_move() const;
  // Sleeps up to `d` in slices of 20 ms, asking `cancel` after each.
  bool sleep_cancellable(Duration d, const CancelFn& cancel);

  TurntableInfo info_;
  std::unique_ptr<qv_ble::BleLink> link_;
  ReplyBuffer buffer_;
  std::deque<Reply> pending_;
  std::deque<Reply> unsolicited_;
  std::optional<float> target_deg_;
  std::optional<uint32_t> turn_speed_;
  std::optional<uint32_t> tilt_speed_;
  Timing timing_;
  std::optional<Instant> last_write_;
  std::optional<std::pair<Instant, float>> completion_;
  std::optional<Instant> move_sent_;
  std::shared_ptr<Model> model_;
  std::shared_ptr<LinkHolder> link_state_;
  std::pair<float, float> tilt_limits_{-30.0f, 30.0f};
  Connector connector_;
  std::shared_ptr<const qv_base::Clock> clock_;
};

class RevopointBackend final : public TurntableBackend {
 public:
  explicit RevopointBackend(BleApi api = BleApi::system(), Timing timing = {},
                            std::shared_ptr<const qv_base::Clock> clock = qv_base::system_clock());
  std::string_view id() const override { return kBackendId; }
  TurntableResult<void> availability() override;
  TurntableResult<std::vector<TurntableInfo>> list(std::chrono::nanoseconds search) override;
  TurntableResult<std::unique_ptr<Turntable>> open(std::string_view id) override;

 private:
  BleApi api_;
  Timing timing_;
  std::shared_ptr<const qv_base::Clock> clock_;
};

}  // namespace qv_turntable::revopoint
