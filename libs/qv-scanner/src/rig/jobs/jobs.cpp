// The rig job framework: the shared record, the job thread with its common
// start and end, and the movement context.
#include "qv_scanner/rig/jobs/jobs.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace qv_scanner::rig::jobs {

using qv_turntable::TurntableErrorKind;
using qv_turntable::TurntableResult;

// Runs rig jobs on their own thread and gives them table movements that survive pauses, cancels
// and dropped links. spawn builds the shared record and a Ctx, and the thread waits for the table
// to be still, runs the body and writes the final state. Ctx calls take the table mutex for each
// attempt and hand errors to after_error outside it, which either ends the call or reconnects so
// that the attempt is repeated. The Job handle reaches the same record from the owner's side to
// cancel, join and collect results.
std::unique_lock<std::mutex> lock(TableSlot& t) { return std::unique_lock(t.mutex); }

// --- shared record ----------------------------------------------------------

JobShared::JobShared(RigJobKind kind, uint32_t steps) {
  status_.kind = kind;
  status_.steps = steps;
  if (kind == RigJobKind::Auto) status_.phase = RigJobPhase::Acquire;
}

RigJobStatus JobShared::status() const {
  std::lock_guard lk(status_mutex_);
  return status_;
}

// State, code and message change under one lock, so status() cannot return a failure with another
// error's text.
void JobShared::fail(const ScanError& e) {
  std::lock_guard lk(status_mutex_);
  status_.state = RigJobState::Failed;
  status_.error = e.code();
  status_.error_detail = e.message();
}

void JobShared::set_kept_stops(std::optional<uint32_t> n) {
  std::lock_guard lk(status_mutex_);
  status_.kept_stops = n;
}

void JobShared::put_result(RigCalibration c) {
  std::lock_guard lk(result_mutex_);
  result_ = std::move(c);
}

std::optional<RigCalibration> JobShared::take_result() {
  std::lock_guard lk(result_mutex_);
  // The exchange empties the slot, so a second call gets nullopt until another result is put.
  return std::exchange(result_, std::nullopt);
}

void JobShared::put_meshes(qv_mesh::TriMesh rebuilt, qv_mesh::TriMesh finished) {
  std::lock_guard lk(meshes_mutex_);
  meshes_.emplace(std::move(rebuilt), std::move(finished));
}

std::optional<std::pair<qv_mesh::TriMesh, qv_mesh::TriMesh>> JobShared::take_meshes() {
  std::lock_guard lk(meshes_mutex_);
  return std::exchange(meshes_, std::nullopt);
}

// --- job handle -------------------------------------------------------------

Job::~Job() {
  // Destroying a joinable std::thread terminates the process, so the thread is joined here. The
  // cancel comes first, or the destructor would wait for the job to run its full length. After
  // join() neither happens.
  if (thread_.joinable()) {
    if (shared_) shared_->cancel();
    thread_.join();
  }
}

std::shared_ptr<JobShared> Job::join() {
  if (thread_.joinable()) thread_.join();
  if (shared_)
    shared_->with_status([](RigJobStatus& s) {
      // A normal end writes Done, Cancelled or Failed before the thread exits. A state that is
      // still Running or Paused after the join therefore means an exception cut the job short.
      if (s.state == RigJobState::Running || s.state == RigJobState::Paused) {
        s.state = RigJobState::Failed;
        s.error = "device";
        s.error_detail = "the rig job thread panicked";
      }
    });
  return shared_;
}

std::chrono::nanoseconds rotation_timeout(float angle_deg, float deg_per_s) {
  // The speed is held between 0.1 and 3 deg/s for the estimate, so a 30 degree move at 30 deg/s
  // gets 30 / 3 + 30 = 40 s. fmin and fmax pass over a NaN, and the cap of 1e9 s keeps the
  // nanosecond count inside 64 bits.
  const double v = std::fmax(0.1, std::fmin(static_cast<double>(deg_per_s), 3.0));
  const double s = std::fabs(static_cast<double>(angle_deg)) / v + 30.0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::fmin(s, 1e9)));
}

// --- movement context -------------------------------------------------------

Ctx::Ctx(SharedTable table, session::RigLink link, std::shared_ptr<JobShared> job, qv_turntable::LinkFn link_up,
         std::shared_ptr<const qv_base::Clock> clock)
    : table_(std::move(table)),
      link_(std::move(link)),
      job_(std::move(job)),
      link_up_(std::move(link_up)),
      clock_(clock ? std::move(clock) : qv_base::system_clock()) {}

session::CancelCheck Ctx::cancel_check() const {
  // The callback holds its own share of the record, so it does not depend on the lifetime of this
  // Ctx.
  auto job = job_;
  return [job] { return job->cancelled(); };
}

// Success means the link is back and the caller should repeat its operation; an error means it
// should give up. After a cancel no reconnect is tried.
ScanResult<void> Ctx::after_error(const TurntableError& e) {
  if (cancelled()) return std::unexpected(ScanError::from(e));
  if (lost_link(e)) return reconnect(e);
  return std::unexpected(ScanError::from(e));
}

template <class T, class Op>
ScanResult<T> Ctx::on_table(Op&& op) {
  // The operation may run several times, so it must be fit to repeat from its start. The lock ends
  // before after_error because reconnect takes the same non-recursive mutex and would deadlock,
  // and because lost_link may sleep.
  for (;;) {
    TurntableResult<T> r;
    {
      auto lk = lock(*table_);
      r = op(*table_->table);
    }
    if (r) {
      if constexpr (std::is_void_v<T>)
        return {};
      else
        return std::move(*r);
    }
    if (auto a = after_error(r.error()); !a) return std::unexpected(std::move(a.error()));
  }
}

ScanResult<void> Ctx::set_speeds(float v, bool tilt) {
  return on_table<void>([&](Turntable& t) {
    auto r = t.set_speed(AxisKind::Rotate, v);
    if (r && tilt) r = t.set_speed(AxisKind::Tilt, kTiltSpeed);
    return r;
  });
}

// Takes no lock itself: the caller must already hold the table mutex, as on_table and reconnect
// do. The timeout applies to each axis in turn, and the first error ends the wait.
TurntableResult<void> Ctx::settle_axes(Turntable& t) {
  const qv_turntable::CancelFn interrupt = [this] { return cancelled(); };
  for (const auto& a : t.axes())
    if (auto r = t.wait_settled(a.kind, kSettleAxisTimeout, interrupt); !r) return r;
  return {};
}

ScanResult<void> Ctx::wait_still() {
  return on_table<void>([&](Turntable& t) { return settle_axes(t); });
}

ScanResult<void> Ctx::wait_unpaused() {
  if (!link_.paused()) return {};
  job_->with_status([](RigJobStatus& s) { s.state = RigJobState::Paused; });
  for (;;) {
    // Checked before the pause flag so that a cancel also ends a paused job. The state then stays
    // Paused until the job thread writes the final one.
    if (cancelled()) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
    if (!link_.paused()) break;
    clock_->sleep_for(10ms);
  }
  job_->with_status([](RigJobStatus& s) { s.state = RigJobState::Running; });
  return {};
}

void Ctx::step(std::optional<float> tilt) {
  job_->with_status([&](RigJobStatus& s) {
    // Capped at the total, so an extra call leaves 17 of 17 unchanged.
    s.step = std::min(s.step + 1, s.steps);
    if (tilt) s.tilt_deg = tilt;
  });
}

ScanResult<void> Ctx::sleep(std::chrono::nanoseconds d, bool obey_pause) {
  if (d <= std::chrono::nanoseconds::zero()) return {};
  // The deadline is fixed once, so time spent paused counts towards it. Waiting in slices of at
  // most 5 ms keeps a cancel prompt: 12 ms is slept as about 5, 5 and 2.
  const auto deadline = clock_->now() + d;
  for (;;) {
    const auto now = clock_->now();
    if (now >= deadline) return {};
    if (cancelled()) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
    if (obey_pause)
      if (auto w = wait_unpaused(); !w) return w;
    clock_->sleep_for(std::min<std::chrono::nanoseconds>(deadline - clock_->now(), 5ms));
  }
}

ScanResult<float> Ctx::rotation() {
  auto p = on_table<std::optional<float>>([](Turntable& t) { return t.position(AxisKind::Rotate); });
  if (!p) return std::unexpected(std::move(p.error()));
  // The call worked but the table gave no position, which is reported as a calibration error and
  // not retried.
  if (!*p) return std::unexpected(ScanError::of(ScanErrorKind::Calibration, "the turntable reports no rotation"));
  return **p;
}

// Repeats until the axis settles at the target without a pause in between. The way left is worked
// out anew on each pass: with a target of 90 and a stop at 60, the next pass turns by 30. Tilt
// needs no such sum because move_to takes the absolute angle.
ScanResult<void> Ctx::run_move(AxisKind axis, float target, std::chrono::nanoseconds timeout, bool obey_pause) {
  for (;;) {
    if (obey_pause)
      if (auto w = wait_unpaused(); !w) return w;
    if (cancelled()) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
    TurntableResult<void> r;
    bool interrupted = false;
    {
      auto lk = lock(*table_);
      Turntable& t = *table_->table;
      if (axis == AxisKind::Tilt) {
        r = t.move_to(AxisKind::Tilt, target);
      } else if (auto pos = t.position(AxisKind::Rotate); !pos) {
        r = std::unexpected(std::move(pos.error()));
      } else {
        // The rotation is unbounded: the target is an absolute angle of the
        // table's accumulated rotation.
        const float d = target - pos->value_or(target);
        // Within 0.05 degrees no move is sent; r keeps its default success and the code still
        // waits for the axis to settle.
        if (std::fabs(d) > 0.05f) r = t.move_by(AxisKind::Rotate, d);
      }
      if (r) {
        const qv_turntable::CancelFn interrupt = [&] { return cancelled() || (obey_pause && link_.paused()); };
        r = t.wait_settled(axis, timeout, interrupt);
        // wait_settled reports a pause and a cancel alike as Cancelled; only the job's own flag
        // tells them apart.
        if (!r && r.error().kind == TurntableErrorKind::Cancelled && !cancelled()) {
          // A pause, not a cancel: stop here and move again after the resume.
          r = t.stop();
          // If the stop itself failed, its error goes to after_error like that of a failed move.
          interrupted = r.has_value();
        }
      }
    }
    if (!r) {
      if (auto a = after_error(r.error()); !a) return a;
      continue;
    }
    if (!interrupted) return {};
  }
}

bool Ctx::lost_link(const TurntableError& e) {
  if (e.kind == TurntableErrorKind::Ble && e.ble.kind == qv_ble::BleErrorKind::Disconnected) return true;
  // Without a link probe, only the explicit Disconnected error above counts as a lost link.
  if (!link_up_ || !*link_up_) return false;
  if (!(*link_up_)()) return true;
  // These errors can show up before the probe notices the drop, so it is polled every 50 ms for up
  // to kLinkWatch before the link is taken to be up.
  if (e.kind == TurntableErrorKind::Timeout || e.kind == TurntableErrorKind::Protocol) {
    const auto end = clock_->now() + kLinkWatch;
    while (clock_->now() < end && !cancelled()) {
      clock_->sleep_for(50ms);
      if (!(*link_up_)()) return true;
    }
  }
  return false;
}

ScanResult<void> Ctx::reconnect(TurntableError dropped) {
  for (;;) {
    // The count covers the whole job, not one call, and grows only on success. With a limit of 3,
    // three drops would be repaired and the fourth would end the job.
    const uint32_t done = job_->with_status([](RigJobStatus& s) { return s.reconnects; });
    if (done >= kMaxReconnects)
      return std::unexpected(ScanError::from(TurntableError::reconnect_failed(
          fmt::format("the link dropped more than {} times ({})", kMaxReconnects, dropped.message()))));
    job_->with_status([](RigJobStatus& s) { s.reconnecting = true; });
    TurntableResult<void> settled;
    {
      auto lk = lock(*table_);
      const qv_turntable::CancelFn interrupt = [this] { return cancelled(); };
      auto r = table_->table->reconnect(kReconnectTimeout, interrupt);
      // Cleared before the result is looked at, so a failed or cancelled attempt does not leave
      // the flag set.
      job_->with_status([](RigJobStatus& s) { s.reconnecting = false; });
      if (!r) {
        if (r.error().kind == TurntableErrorKind::Cancelled) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));
        return std::unexpected(ScanError::from(
            TurntableError::reconnect_failed(fmt::format("{} (dropped: {})", r.error().message(), dropped.message()))));
      }
      job_->with_status([](RigJobStatus& s) { ++s.reconnects; });
      // A motion the table resumed must end before the caller goes on.
      settled = settle_axes(*table_->table);
    }
    if (settled) return {};
    // The link can drop again while the axes settle. The mutex is free by now, so lost_link may
    // wait here, and the next round counts against the same limit.
    if (!cancelled() && lost_link(settled.error())) {
      dropped = settled.error();
      continue;
    }
    return std::unexpected(ScanError::from(settled.error()));
  }
}

void Ctx::stop_table() {
  auto lk = lock(*table_);
  (void)table_->table->stop();
}

void Ctx::tilt_home() {
  auto lk = lock(*table_);
  Turntable& t = *table_->table;
  // This also runs after a cancel, when an interrupt that tests cancelled() would end the wait at
  // once, so the callback answers false.
  if (t.move_to(AxisKind::Tilt, 0.0f)) (void)t.wait_settled(AxisKind::Tilt, kTiltTimeout, [] { return false; });
}

std::chrono::nanoseconds Ctx::settle_time(std::chrono::nanoseconds plan) const {
  const auto latency = link_.latency();
  if (latency <= std::chrono::nanoseconds::zero()) return plan;
  // Waits at least 400 ms beyond the link latency: a plan of 500 ms with 300 ms latency gives 700
  // ms.
  return std::max<std::chrono::nanoseconds>(plan, latency + 400ms);
}

// --- the job thread ---------------------------------------------------------

ScanResult<Job> spawn(RigJobKind kind, uint32_t steps, SharedTable table, std::shared_ptr<session::Shared> shared,
                      Body body) {
  auto job = std::make_shared<JobShared>(kind, steps);
  qv_turntable::LinkFn link_up;
  {
    // link() is read under the lock and before table is moved into the Ctx below.
    auto lk = lock(*table);
    link_up = table->table->link();
  }
  auto clock = shared->clock;
  auto ctx = std::make_shared<Ctx>(std::move(table), session::RigLink(shared), job, std::move(link_up), clock);
  auto done = std::make_shared<std::atomic<bool>>(false);
  const std::string name = rig_job_thread_name(kind);
  try {
    std::thread t([ctx, job, done, name, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      // Every failure ends here, never past the thread; a job that threw
      // keeps no final state and is marked by Job::join.
      try {
        // A motion left over from before must end first; if this wait fails, the body is skipped
        // and its error becomes the job's.
        ScanResult<void> r = ctx->wait_still();
        if (r) r = body(*ctx);
        ctx->link().set_hold(true);
        job->with_status([&](RigJobStatus& s) {
          if (r) {
            s.state = RigJobState::Done;
            // A body may finish with fewer step calls than planned, so success fills the count.
            s.step = s.steps;
          } else if (r.error().kind == ScanErrorKind::Cancelled) {
            s.state = RigJobState::Cancelled;
          } else {
            s.state = RigJobState::Failed;
            s.error = r.error().code();
            s.error_detail = r.error().message();
          }
        });
        // The final state is already visible while the table is still being stopped and levelled,
        // so only done or a join shows that the thread has finished with it.
        if (!r && job->holds_table()) {
          ctx->stop_table();
          ctx->tilt_home();
        }
      } catch (...) {
      }
      // Drops the thread's share of the Ctx, and with it the table and link, before done is seen.
      ctx.reset();
      done->store(true);
    });
    return Job(job, std::move(t), done);
  } catch (const std::system_error& e) {
    return std::unexpected(ScanError::of(ScanErrorKind::Device, std::string("cannot start the rig job: ") + e.what()));
  }
}

}  // namespace qv_scanner::rig::jobs
