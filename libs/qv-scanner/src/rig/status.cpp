/*
 * Turns status and report records into JSON values through one template that writes into an
 * ExactValueSink, so floats are widened exactly, and names the rig job threads.
 */
#include "qv_scanner/rig/status.hpp"

#include "qv_scanner/rig/mod.hpp"

namespace qv_scanner {

namespace {
template <class T>
qv_json::Value exact_value(const T& v) {
  rig::ExactValueSink sink;
  qv_json::write(sink, v);
  return sink.take();
}
}  // namespace

namespace reconstruct {
qv_json::Value reconstruction_report_json(const ReconstructionReport& r) { return exact_value(r); }
}  // namespace reconstruct

namespace rig {

// Both names fit the 15 characters Linux allows for a thread name.
std::string rig_job_thread_name(RigJobKind k) { return k == RigJobKind::Auto ? "qv-rig-auto" : "qv-rig-calib"; }

qv_json::Value scan_quality_json(const ScanQuality& q) { return exact_value(q); }
qv_json::Value rig_job_status_json(const RigJobStatus& s) { return exact_value(s); }
qv_json::Value turntable_status_json(const TurntableStatus& s) { return exact_value(s); }

}  // namespace rig
}  // namespace qv_scanner
