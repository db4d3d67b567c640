// The rig state, the watcher of manual motions and the turntable listing.
#include "qv_scanner/rig/control/rig.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cmath>
#include <system_error>

#include "qv_base/numtext.hpp"
#include "qv_scanner/control/catalog.hpp"

namespace qv_scanner::rig::control {

namespace fs = std::filesystem;
using qv_json::Value;

// Either query failing, also because the file vanishes between the two calls, gives NoFile, so a
// Seen stamp holds both a time and a size.
FileStamp file_stamp(const fs::path& dir) {
  const fs::path p = dir / kCalibrationFile;
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return {FileStamp::Kind::NoFile, 0, 0};
  const auto size = fs::file_size(p, ec);
  if (ec) return {FileStamp::Kind::NoFile, 0, 0};
  return {FileStamp::Kind::Seen, static_cast<int64_t>(t.time_since_epoch().count()), static_cast<uint64_t>(size)};
}

// --- watcher ----------------------------------------------------------------

ScanResult<Watcher> Watcher::start(jobs::SharedTable table, std::vector<AxisKind> axes) {
  Watcher w;
  // The axes are copied here because the originals are moved into the thread below, and stop()
  // hands this copy back.
  w.axes_ = axes;
  // Both flags are shared pointers that the thread captures by value, so it never refers to the
  // local watcher, which is moved to the caller while the thread runs.
  w.stop_ = std::make_shared<std::atomic<bool>>(false);
  w.done_ = std::make_shared<std::atomic<bool>>(false);
  try {
    w.thread_ = std::thread([table = std::move(table), axes = std::move(axes), stop = w.stop_, done = w.done_] {
      pthread_setname_np(pthread_self(), kWatcherThread);
      try {
        for (const AxisKind a : axes) {
          // The lock is taken anew for each axis and dropped between them. Each wait has its own
          // limit of 600 seconds and gets the stop flag as its predicate.
          auto lk = jobs::lock(*table);
          (void)table->table->wait_settled(a, std::chrono::seconds(600), [&] { return stop->load(); });
        }
      } catch (...) {
      }
      // This is reached after an exception as well, since the catch above swallows it; one leaving
      // the thread function would end the process.
      done->store(true);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(
        ScanError::of(ScanErrorKind::Device, std::string("cannot start the turntable watcher: ") + e.what()));
  }
  return w;
}

// Destroying a std::thread that is still joinable terminates the process, so a watcher that was
// not stopped is stopped and joined here.
Watcher::~Watcher() {
  if (thread_.joinable()) (void)stop();
}

// The flag must be set before the join, or the join could last for the full waits. The axes are
// moved out, so a second call returns an empty list.
std::vector<AxisKind> Watcher::stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  return std::move(axes_);
}

// --- rig state --------------------------------------------------------------

ScanResult<const Connected*> RigState::connected() const {
  if (!table) return std::unexpected(ScanError::from(qv_turntable::TurntableError::not_connected()));
  return &*table;
}

// Reloads the calibration when its file appeared, vanished or changed in time or size since the
// last good load. A failed load returns before the stamp is updated, so the next call tries again.
ScanResult<void> RigState::refresh() {
  if (!rig_dir) return {};
  const FileStamp now = file_stamp(*rig_dir);
  using K = FileStamp::Kind;
  const bool changed = stamp.kind == K::NeverRead || ((stamp.kind == K::NoFile) != (now.kind == K::NoFile)) ||
                       (stamp.kind == K::Seen && now.kind == K::Seen && (stamp.mtime != now.mtime || stamp.size != now.size));
  if (!changed) return {};
  auto c = load_calibration(*rig_dir);
  if (!c) return std::unexpected(std::move(c.error()));
  calibration = std::move(*c);
  // This stamp was taken before the load, so a write during the load shows up as a difference on
  // the next call.
  stamp = now;
  calibration_outdated = false;
  return {};
}

std::string RigState::debug() const {
  return fmt::format("RigState {{ table: {}, job: {}, calibration: {}, .. }}",
                     table ? qv_json::to_text(table->info).value_or("?") : "None",
                     job ? (job->first == RigJobKind::Auto ? "Auto" : "Calibrate") : "None",
                     calibration ? qv_json::to_text(*calibration).value_or("?") : "None");
}

// --- listing ----------------------------------------------------------------

ScanResult<Value> turntable_devices(const Value& params) {
  auto p = qv_scanner::control::parse<DevicesParams>(params);
  if (!p) return std::unexpected(std::move(p.error()));
  constexpr float kMax = 30.0f;
  const float t = p->timeout_s.value_or(3.0f);
  // The negated form also rejects NaN, for which both comparisons are false.
  if (!(t >= 0.0f && t <= kMax))
    return std::unexpected(ScanError::of(
        ScanErrorKind::InvalidParams,
        fmt::format("timeout_s {} not in [0, {}]", qv_base::num_plain(t), qv_base::num_plain(kMax))));
  const auto search =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(static_cast<double>(t)));
  Value out = Value::object();
  out["backends"] = Value::array();
  out["devices"] = Value::array();
  for (auto& b : qv_turntable::backends()) {
    Value entry = Value::object();
    entry["id"] = std::string(b->id());
    // A backend that fails is recorded in its own entry and the loop goes on, so one missing
    // backend does not fail the whole listing. The entry is captured by reference, so this must
    // run before it is moved into the result.
    auto fail = [&](const qv_turntable::TurntableError& e) {
      entry["available"] = false;
      entry["error_code"] = ScanError::from(e).code();
    };
    if (auto a = b->availability(); !a) {
      fail(a.error());
    } else if (auto l = b->list(search); !l) {
      fail(l.error());
    } else {
      entry["available"] = true;
      for (const auto& d : *l) out["devices"].push_back(qv_json::to_value(d).value_or(Value()));
    }
    out["backends"].push_back(std::move(entry));
  }
  return out;
}

}  // namespace qv_scanner::rig::control
