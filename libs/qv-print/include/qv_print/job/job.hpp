#pragma once
// The print job: its values and checks, the preparation of parts (solid
// checks, fitting side, pose search with supports, volume, footprint), the
// nesting onto plates with the vat check, the estimates and the records of
// the run's summary, and the output of one plate as GOO and STL.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_mesh/sink.hpp"
#include "qv_print/goo/goo.hpp"
#include "qv_print/layout/layout.hpp"
#include "qv_print/machine/machine.hpp"
#include "qv_print/orient/orient.hpp"
#include "qv_print/part/part.hpp"
#include "qv_print/profile/profile.hpp"
#include "qv_print/support/support.hpp"

namespace qv_print::job {

struct JobError {
  enum class Kind { NoParts, InvalidPart, InvalidSettings, Unsupported, Layout, Goo, Io, Mesh, Cancelled, VatOverflow };
  Kind kind = Kind::NoParts;
  std::string part;                   // InvalidPart, Unsupported
  std::string text;                   // InvalidPart: the reason; InvalidSettings; Io: the system's text
  std::optional<support::SupportError> support;  // Unsupported
  std::optional<qv_mesh::Vec3f> lowest;          // Unsupported
  uint64_t poses_tried = 0;                      // Unsupported
  std::optional<layout::LayoutError> layout;     // Layout
  std::optional<goo::GooError> goo;              // Goo
  std::optional<qv_mesh::MeshError> mesh;        // Mesh
  uint64_t plate = 0;                            // VatOverflow
  double needs_ml = 0.0, left_ml = 0.0, vat_ml = 0.0;

  static JobError no_parts() { return {}; }
  static JobError invalid_part(std::string part, std::string reason);
  static JobError invalid_settings(std::string text);
  static JobError unsupported(std::string part, support::SupportError e, std::optional<qv_mesh::Vec3f> lowest,
                              uint64_t poses);
  static JobError of_layout(layout::LayoutError e);
  static JobError of_goo(goo::GooError e);
  static JobError io(std::string text);
  static JobError of_mesh(qv_mesh::MeshError e);
  static JobError cancelled();
  static JobError vat_overflow(uint64_t plate, double needs, double left, double vat);

  std::string message() const;
  // The leading kebab-case code of the message.
  std::string code() const;
};

template <class T>
using JobResult = std::expected<T, JobError>;

// The first run of [a-z0-9-] of an error text.
std::string code_of(std::string_view text);

struct PrintJob {
  profile::PrinterProfile profile;
  goo::JobSettings settings;
  support::SupportParams support_params;
  float gap_mm = 3.0f;
  float margin_mm = 4.0f;
  float density_g_ml = 1.0f;
  orient::OrientParams orient_params;

  // The standard support and orientation values at the settings' layer height.
  static PrintJob make(profile::PrinterProfile profile, goo::JobSettings settings, float gap_mm, float margin_mm,
                       float density_g_ml);
  JobResult<void> validate() const;
};

using Cancelled = std::function<bool()>;

struct PartPlan {
  std::string id;
  uint64_t plate = 0;
  part::Orientation orientation;
  uint64_t contacts = 0;
  uint8_t quarter_turns = 0;
  std::array<float, 2> offset_mm{};
  float height_mm = 0.0f;
  bool operator==(const PartPlan&) const = default;
};

inline auto json_record(qv_json::Tag<PartPlan>) {
  using qv_json::field;
  using P = PartPlan;
  return qv_json::record<P>("PartPlan", field("id", &P::id), field("plate", &P::plate),
                            field("orientation", &P::orientation), field("contacts", &P::contacts),
                            field("quarter_turns", &P::quarter_turns), field("offset_mm", &P::offset_mm),
                            field("height_mm", &P::height_mm));
}

struct PlateSummary {
  std::vector<std::string> parts;
  uint32_t layers = 0;
  double volume_ml = 0.0;
  double weight_g = 0.0;
  uint32_t est_time_s = 0;
  float height_mm = 0.0f;
  std::optional<double> tank_target_c;
  uint32_t preheat_s = 0;
  machine::ReleaseMode release = machine::ReleaseMode::Slow;
  double resin_needed_ml = 0.0;
  bool operator==(const PlateSummary&) const = default;
};

inline auto json_record(qv_json::Tag<PlateSummary>) {
  using qv_json::field;
  using P = PlateSummary;
  return qv_json::record<P>("PlateSummary", field("parts", &P::parts), field("layers", &P::layers),
                            field("volume_ml", &P::volume_ml), field("weight_g", &P::weight_g),
                            field("est_time_s", &P::est_time_s), field("height_mm", &P::height_mm),
                            qv_json::field_or_empty("tank_target_c", &P::tank_target_c),
                            field("preheat_s", &P::preheat_s), field("release", &P::release),
                            field("resin_needed_ml", &P::resin_needed_ml));
}

struct PreparedPlate {
  std::vector<part::PlacedPart> parts;
  uint64_t index = 0;
  double volume_ml = 0.0;
  float height_mm = 0.0f;
};

struct PreparedPlates {
  std::vector<PreparedPlate> plates;
  std::vector<PartPlan> parts;  // input order
};

// --- preparation ---------------------------------------------------------

JobResult<PreparedPlates> prepare(std::vector<part::PrintPart> parts, const PrintJob& job);
// `cancelled` is asked from several pool threads at once.
JobResult<PreparedPlates> prepare_cancellable(std::vector<part::PrintPart> parts, const PrintJob& job,
                                              const Cancelled& cancelled);
// The outline (convex hull in x and y) and the highest z of the meshes.
part::Footprint footprint(const std::string& id, const std::vector<std::reference_wrapper<const qv_mesh::TriMesh>>& meshes);

// The solid checks of one part before it is oriented: the reason, or nothing.
std::optional<std::string> solid_problem(const qv_mesh::TriMesh& mesh);

struct Posed {
  qv_mesh::TriMesh mesh;
  part::SupportSet set;
};
struct PoseFailure {
  support::SupportError error;
  std::optional<qv_mesh::Vec3f> lowest;  // island failures: in the part's coordinates
};
std::expected<Posed, PoseFailure> support_part(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                                               const PrintJob& job, const part::Orientation& pose);

// --- estimates -----------------------------------------------------------

double mesh_volume_mm3(const qv_mesh::TriMesh& mesh);
// The volume of a mesh of overlapping pieces, on a 0.1 mm x 0.1 mm x 50 µm grid.
JobResult<double> union_volume_mm3(const qv_mesh::TriMesh& mesh);
uint32_t preheat_s(const std::optional<machine::MachineParams>& m);
uint32_t estimate_time_s(const goo::JobSettings& s, const std::optional<machine::MachineParams>& m,
                         machine::ReleaseMode mode, uint32_t layers);
// Resin that stays in the vat (ml); 0 without machine parameters.
double resin_left_ml(const std::optional<machine::MachineParams>& m);
// True when the plate needs more than the vat holds.
bool vat_overflows(const machine::MachineParams& m, double volume_ml);

// --- plate output --------------------------------------------------------

inline constexpr std::string_view kSoftwareVersion = "0.3.0-alpha.10";
inline constexpr uint16_t kBackground = 0x0000, kPlateColour = 0x3186, kSupportColour = 0x8411,
                          kPartColour = 0x7E5F;

using Progress = std::function<void(uint32_t done, uint32_t layers)>;

// A byte sink that may fail and is flushed at the end.
class FlushSink : public qv_mesh::io::ByteSink {
 public:
  virtual std::error_code flush() = 0;
};

JobResult<PlateSummary> write_plate_with(const PreparedPlate& plate, const PrintJob& job, qv_mesh::io::ByteSink& sink,
                                         const Progress& progress, const Cancelled& cancelled,
                                         std::string_view file_time);
JobResult<PlateSummary> write_plate_cancellable(const PreparedPlate& plate, const PrintJob& job,
                                                qv_mesh::io::ByteSink& sink, const Progress& progress,
                                                const Cancelled& cancelled);
JobResult<void> write_plate_stl(const PreparedPlate& plate, qv_mesh::io::ByteSink& sink);
// size x size RGB565 pixels, row 0 at the smallest y.
std::vector<uint16_t> preview(const PreparedPlate& plate, const PrintJob& job, uint32_t size);
// "YYYY-MM-DD hh:mm:ss" UTC.
std::string file_time(uint64_t seconds_since_1970);
std::string file_time_now();

}  // namespace qv_print::job
