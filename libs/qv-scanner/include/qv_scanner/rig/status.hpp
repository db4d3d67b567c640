/*
 * Holds the progress and outcome of a rig job and the state of the turntable in plain value
 * structs, and maps them to JSON keys and texts. A job's record lives inside JobShared, which
 * guards it with the status mutex: changes go through with_status, and status() hands out a whole
 * copy. The structs carry no lock of their own, so a reader should work on such a copy. The job
 * record nests the reports of the work done, and the turntable record can in turn nest a job
 * record.
 */
#pragma once
// The status records of the rig jobs (an automatic scan, a turntable
// calibration) and of the turntable, as the user interface, the command
// line and agents read them. Only ever turned into JSON values (sorted
// keys; each f32 as the double of exactly its value, non-finite as null).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_geom/finish.hpp"
#include "qv_json/json.hpp"
#include "qv_scanner/reconstruct/report.hpp"
#include "qv_scanner/rig/calib.hpp"
#include "qv_turntable/turntable.hpp"

namespace qv_scanner::rig {

enum class RigJobKind : uint8_t { Auto, Calibrate };
// Running and Paused are the states of a live job; the other three are final. JobShared::fail sets
// Failed, and Job::join also reports Failed for a thread that ended without reaching a final
// state.
enum class RigJobState : uint8_t { Running, Paused, Done, Failed, Cancelled };
enum class RigJobPhase : uint8_t { Acquire, Refine, Fuse, Extract, Clean, FillHoles, Optimise };

// JSON carries these texts and not the numeric values, so reordering the enumerators leaves the
// output alone, while changing a text breaks its readers. A new enumerator needs its own pair
// here.
constexpr auto json_enum(qv_json::Tag<RigJobKind>) {
  return qv_json::enumeration<RigJobKind>("RigJobKind", {{RigJobKind::Auto, "auto"}, {RigJobKind::Calibrate, "calibrate"}});
}
constexpr auto json_enum(qv_json::Tag<RigJobState>) {
  return qv_json::enumeration<RigJobState>("RigJobState", {{RigJobState::Running, "running"},
                                                           {RigJobState::Paused, "paused"},
                                                           {RigJobState::Done, "done"},
                                                           {RigJobState::Failed, "failed"},
                                                           {RigJobState::Cancelled, "cancelled"}});
}
constexpr auto json_enum(qv_json::Tag<RigJobPhase>) {
  return qv_json::enumeration<RigJobPhase>("RigJobPhase", {{RigJobPhase::Acquire, "acquire"},
                                                           {RigJobPhase::Refine, "refine"},
                                                           {RigJobPhase::Fuse, "fuse"},
                                                           {RigJobPhase::Extract, "extract"},
                                                           {RigJobPhase::Clean, "clean"},
                                                           {RigJobPhase::FillHoles, "fill-holes"},
                                                           {RigJobPhase::Optimise, "optimise"}});
}
// The rig job thread's name: "qv-rig-auto", "qv-rig-calib" (at most 15 bytes).
std::string rig_job_thread_name(RigJobKind k);

struct ScanQuality {
  uint32_t stops = 0;
  uint32_t flagged_stops = 0;
  uint64_t frames = 0;
  uint64_t fused = 0;
  // Empty means there is no mean to report, which differs from a mean of 0.
  std::optional<float> mean_rms_mm;
  std::vector<float> loop_error_deg;
  std::optional<std::string> warning;
};

inline auto json_record(qv_json::Tag<ScanQuality>) {
  using Q = ScanQuality;
  return qv_json::record<Q>("ScanQuality", qv_json::field("stops", &Q::stops),
                            qv_json::field("flagged_stops", &Q::flagged_stops), qv_json::field("frames", &Q::frames),
                            qv_json::field("fused", &Q::fused), qv_json::field_or_empty("mean_rms_mm", &Q::mean_rms_mm),
                            qv_json::field("loop_error_deg", &Q::loop_error_deg),
                            qv_json::field_or_empty("warning", &Q::warning));
}

struct RigJobStatus {
  RigJobKind kind = RigJobKind::Auto;
  RigJobState state = RigJobState::Running;
  uint32_t step = 0;
  // Given when the JobShared is made. For a calibration, calibration_steps counts the plan's steps
  // + 1, plus 4 with a tilt: the default 24 gives 25, or 29 with a tilt axis.
  uint32_t steps = 0;
  std::optional<RigJobPhase> phase;
  std::optional<float> tilt_deg;
  // The stable kebab-case code of the ScanError, for programs to test; error_detail takes the
  // English display text.
  std::optional<std::string> error;
  std::optional<std::string> error_detail;
  std::optional<CalibrationReport> calibration;  // key left out when absent
  std::optional<ScanQuality> quality;            // key left out when absent
  std::optional<reconstruct::ReconstructionReport> reconstruction;
  std::optional<qv_geom::finish::FinishReport> finish;
  uint32_t reconnects = 0;
  bool reconnecting = false;
  std::optional<uint32_t> kept_stops;
};

struct TurntableStatus {
  bool connected = false;
  std::optional<qv_turntable::TurntableInfo> info;
  std::vector<qv_turntable::AxisInfo> axes;
  // Empty when no angle is known, so a reader must not take it for 0 degrees, which is a real
  // position.
  std::optional<float> rotate_deg;
  std::optional<float> tilt_deg;
  bool busy = false;
  bool calibrated = false;
  bool calibration_outdated = false;
  // Held by value: a snapshot that does not follow the job after it was copied.
  std::optional<RigJobStatus> calibration_job;
};

qv_json::Value scan_quality_json(const ScanQuality& q);
qv_json::Value rig_job_status_json(const RigJobStatus& s);
qv_json::Value turntable_status_json(const TurntableStatus& s);

}  // namespace qv_scanner::rig

// The finishing report writes through its own JSON form.
template <>
struct qv_json::Codec<qv_geom::finish::FinishReport> {
  // Goes through a Value built by to_json, so the report's keys are decided in qv_geom alone and
  // need no second list here.
  static void write(Sink& s, const qv_geom::finish::FinishReport& r) { Codec<Value>::write(s, qv_geom::finish::to_json(r)); }
  static Result<qv_geom::finish::FinishReport> read(const Value& v) {
    auto r = qv_geom::finish::report_from_json(v);
    // The parser's error has another type than this codec's Result, so it is wrapped in a
    // JsonError to reach the caller.
    if (!r) return std::unexpected(JsonError{r.error()});
    return *r;
  }
};

namespace qv_scanner::rig {

// Stands after the Codec specialisation because the finish field needs it: C++ requires an
// explicit specialisation to be declared before the first use that would instantiate the general
// template. That specialisation cannot be written inside qv_scanner::rig, hence the namespace is
// closed and opened again.
inline auto json_record(qv_json::Tag<RigJobStatus>) {
  using S = RigJobStatus;
  namespace j = qv_json;
  return j::record<S>("RigJobStatus", j::field("kind", &S::kind), j::field("state", &S::state),
                      j::field("step", &S::step), j::field("steps", &S::steps), j::field_or_empty("phase", &S::phase),
                      j::field_or_empty("tilt_deg", &S::tilt_deg), j::field_or_empty("error", &S::error),
                      j::field_or_empty("error_detail", &S::error_detail),
                      j::optional_field("calibration", &S::calibration), j::optional_field("quality", &S::quality),
                      j::field_or_empty("reconstruction", &S::reconstruction), j::field_or_empty("finish", &S::finish),
                      j::field("reconnects", &S::reconnects), j::field("reconnecting", &S::reconnecting),
                      j::field_or_empty("kept_stops", &S::kept_stops));
}

inline auto json_record(qv_json::Tag<TurntableStatus>) {
  using T = TurntableStatus;
  namespace j = qv_json;
  return j::record<T>("TurntableStatus", j::field("connected", &T::connected), j::field_or_empty("info", &T::info),
                      j::field("axes", &T::axes), j::field_or_empty("rotate_deg", &T::rotate_deg),
                      j::field_or_empty("tilt_deg", &T::tilt_deg), j::field("busy", &T::busy),
                      j::field("calibrated", &T::calibrated), j::field("calibration_outdated", &T::calibration_outdated),
                      j::field_or_empty("calibration_job", &T::calibration_job));
}

}  // namespace qv_scanner::rig
