#pragma once
// The rig job framework: a long turntable operation (an automatic scan, a
// calibration) on a thread of its own. The controller reads its progress,
// cancels it and takes its results through `JobShared`; the job moves the
// table, waits, obeys pause and cancel and survives a dropped Bluetooth link
// through its movement context `Ctx`.
//
// Lock order: the table mutex, then (briefly, inside a reconnection) the
// status mutex; the status mutex is never held while the table is taken.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "qv_base/clock.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_scanner/rig/mod.hpp"
#include "qv_scanner/rig/status.hpp"
#include "qv_scanner/session/link.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_scanner::rig::jobs {

using namespace std::chrono_literals;
using qv_turntable::AxisKind;
using qv_turntable::Turntable;
using qv_turntable::TurntableError;

// The open table behind the one mutex that the controller's commands, the
// watcher and the job threads share; every table operation holds it.
struct TableSlot {
  std::mutex mutex;
  std::unique_ptr<Turntable> table;
  explicit TableSlot(std::unique_ptr<Turntable> t) : table(std::move(t)) {}
};
using SharedTable = std::shared_ptr<TableSlot>;

// Locks the table (a std::mutex stays usable after a holder threw).
std::unique_lock<std::mutex> lock(TableSlot& t);

inline constexpr float kTiltSpeed = 6.7f;
inline constexpr auto kSettleAxisTimeout = 150s;
inline constexpr auto kTiltTimeout = 60s;
inline constexpr auto kReconnectTimeout = 30s;
inline constexpr auto kLinkWatch = 6s;
inline constexpr uint32_t kMaxReconnects = 10;

class JobShared {
 public:
  JobShared(RigJobKind kind, uint32_t steps);

  // A copy of the whole status, under the status lock.
  RigJobStatus status() const;
  // Runs f on the status under its lock.
  template <class F>
  decltype(auto) with_status(F&& f) {
    std::lock_guard lk(status_mutex_);
    return f(status_);
  }

  void cancel() { cancel_.store(true); }
  bool cancelled() const { return cancel_.load(); }
  void release() { released_.store(true); }
  bool holds_table() const { return !released_.load(); }

  // Failed with the error's code and display text.
  void fail(const ScanError& e);
  void set_kept_stops(std::optional<uint32_t> n);

  void put_result(RigCalibration c);
  std::optional<RigCalibration> take_result();
  void put_meshes(qv_mesh::TriMesh rebuilt, qv_mesh::TriMesh finished);
  std::optional<std::pair<qv_mesh::TriMesh, qv_mesh::TriMesh>> take_meshes();

 private:
  mutable std::mutex status_mutex_;
  RigJobStatus status_;
  std::mutex result_mutex_;
  std::optional<RigCalibration> result_;
  std::mutex meshes_mutex_;
  std::optional<std::pair<qv_mesh::TriMesh, qv_mesh::TriMesh>> meshes_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> released_{false};
};

// The job thread and its shared record; owned by the controller's rig state.
class Job {
 public:
  Job() = default;
  Job(std::shared_ptr<JobShared> shared, std::thread thread, std::shared_ptr<std::atomic<bool>> done)
      : shared_(std::move(shared)), thread_(std::move(thread)), done_(std::move(done)) {}
  Job(Job&&) = default;
  Job& operator=(Job&&) = delete;
  ~Job();

  // True once the thread has ended; never waits.
  bool finished() const { return !done_ || done_->load(); }
  // Waits for the thread; a job that ended without a final state reads
  // failed ("device", "the rig job thread panicked").
  std::shared_ptr<JobShared> join();
  const std::shared_ptr<JobShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<JobShared> shared_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> done_;
};

// The time-out of a rotation: |angle| at the speed clamped to [0.1, 3]
// degrees per second, plus 30 s.
std::chrono::nanoseconds rotation_timeout(float angle_deg, float deg_per_s);

// The movement context, owned by the job thread.
class Ctx {
 public:
  Ctx(SharedTable table, session::RigLink link, std::shared_ptr<JobShared> job, qv_turntable::LinkFn link_up,
      std::shared_ptr<const qv_base::Clock> clock);

  ScanResult<void> set_speeds(float deg_per_s, bool tilt);
  ScanResult<void> wait_still();
  // Waits every axis of the locked table out (150 s each).
  qv_turntable::TurntableResult<void> settle_axes(Turntable& t);
  ScanResult<void> wait_unpaused();
  void step(std::optional<float> tilt_deg = std::nullopt);
  ScanResult<void> sleep(std::chrono::nanoseconds d, bool obey_pause);
  ScanResult<float> rotation();
  ScanResult<void> run_move(AxisKind axis, float target_deg, std::chrono::nanoseconds timeout, bool obey_pause);
  bool lost_link(const TurntableError& e);
  ScanResult<void> reconnect(TurntableError dropped);
  void tilt_home();
  // Stops every axis; the result is dropped.
  void stop_table();
  // The plan's settle time, raised to the scanner's latency plus 0.4 s.
  std::chrono::nanoseconds settle_time(std::chrono::nanoseconds plan) const;

  bool cancelled() const { return job_->cancelled(); }
  session::CancelCheck cancel_check() const;
  const session::RigLink& link() const { return link_; }
  JobShared& job() { return *job_; }
  const qv_base::Clock& clock() const { return *clock_; }

 private:
  // Runs op on the locked table; a table error goes through the
  // reconnection rule and a successful reconnection runs op again.
  template <class T, class Op>
  ScanResult<T> on_table(Op&& op);
  ScanResult<void> after_error(const TurntableError& e);

  SharedTable table_;
  session::RigLink link_;
  std::shared_ptr<JobShared> job_;
  qv_turntable::LinkFn link_up_;
  std::shared_ptr<const qv_base::Clock> clock_;
};

using Body = std::function<ScanResult<void>(Ctx&)>;

// Starts the job thread "qv-rig-auto" / "qv-rig-calib" running the common
// frame around `body`; the clock is the acquisition's.
ScanResult<Job> spawn(RigJobKind kind, uint32_t steps, SharedTable table, std::shared_ptr<session::Shared> shared,
                      Body body);

}  // namespace qv_scanner::rig::jobs
