/*
 * Turns a prepared plate into a finished print file or a single merged STL, and paints the
 * top-down preview stored in the print file header. write_plate_with gathers the meshes, counts
 * layers, builds the header with both previews, streams the slices into the writer, then
 * overwrites the header once the volume is known. The sink receives nothing until slicing, the vat
 * check and the final header have all succeeded. write_plate_cancellable takes the same path with
 * the current time filled in.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "qv_mesh/io.hpp"
#include "qv_print/job/job.hpp"
#include "qv_print/slice/slice.hpp"

namespace qv_print::job {

namespace {

using MeshRefs = std::vector<std::reference_wrapper<const qv_mesh::TriMesh>>;

// The list holds references into the plate, so it must not outlive it. A part's own supports
// follow it directly.
MeshRefs plate_meshes(const PreparedPlate& plate) {
  MeshRefs out;
  for (const auto& p : plate.parts) {
    out.push_back(std::cref(p.mesh));
    for (const auto& s : p.supports) out.push_back(std::cref(s));
  }
  return out;
}

int64_t round_i(double v) { return int64_t(std::round(v)); }

// Projects the mesh straight down and fills the pixels whose centres lie inside a triangle, edges
// included. There is no depth test, so a later call paints over an earlier one.
void draw(std::vector<uint16_t>& img, uint32_t size, const qv_mesh::TriMesh& mesh, const profile::PrinterProfile& p,
          double s, double ox, double oy, uint16_t colour) {
  const double W = double(p.resolution_x) * p.pixel_pitch_x_um / 1000.0;
  const double H = double(p.resolution_y) * p.pixel_pitch_y_um / 1000.0;
  const double n = double(size);
  for (const auto& f : mesh.faces) {
    // Skipping faces with an out-of-range index keeps the vertex reads below in bounds.
    if (f[0] >= mesh.vertices.size() || f[1] >= mesh.vertices.size() || f[2] >= mesh.vertices.size()) continue;
    double u[3], w[3];
    for (int c = 0; c < 3; ++c) {
      const auto& v = mesh.vertices[f[c]];
      // Mirroring uses the screen size, pixels times pitch, and not build_mm: with W = 200, x = 30
      // becomes 170.
      const double x = p.mirror_x ? W - double(v[0]) : double(v[0]);
      const double y = p.mirror_y ? H - double(v[1]) : double(v[1]);
      u[c] = x * s + ox;
      w[c] = y * s + oy;
    }
    // Twice the signed area. Zero means the triangle is edge-on from above; otherwise sg cancels
    // the winding, so the three edge tests are non-negative inside for either orientation.
    const double a = (w[2] - w[0]) * (u[1] - u[0]) - (u[2] - u[0]) * (w[1] - w[0]);
    if (a == 0.0 || !std::isfinite(a)) continue;
    const double sg = a > 0 ? 1.0 : -1.0;
    const double umin = std::max(std::min({u[0], u[1], u[2]}), 0.0), umax = std::min(std::max({u[0], u[1], u[2]}), n);
    const double wmin = std::max(std::min({w[0], w[1], w[2]}), 0.0), wmax = std::min(std::max({w[0], w[1], w[2]}), n);
    if (!(umax > umin) || !(wmax > wmin)) continue;
    // Pixel r has its centre at r + 0.5. With wmin = 2.3 and wmax = 4.7, r0 is 2 and r1 is 5, so
    // rows 2 to 4 are tested.
    const int64_t r0 = int64_t(std::ceil(wmin - 0.5)), r1 = std::min<int64_t>(size, int64_t(std::floor(wmax - 0.5)) + 1);
    const int64_t c0 = int64_t(std::ceil(umin - 0.5)), c1 = std::min<int64_t>(size, int64_t(std::floor(umax - 0.5)) + 1);
    for (int64_t r = std::max<int64_t>(r0, 0); r < r1; ++r) {
      const double pw = double(r) + 0.5;
      for (int64_t c = std::max<int64_t>(c0, 0); c < c1; ++c) {
        const double pu = double(c) + 0.5;
        const double e0 = ((pw - w[0]) * (u[1] - u[0]) - (pu - u[0]) * (w[1] - w[0])) * sg;
        const double e1 = ((pw - w[1]) * (u[2] - u[1]) - (pu - u[1]) * (w[2] - w[1])) * sg;
        const double e2 = ((pw - w[2]) * (u[0] - u[2]) - (pu - u[2]) * (w[0] - w[2])) * sg;
        if (e0 >= 0 && e1 >= 0 && e2 >= 0) img[size_t(r) * size + size_t(c)] = colour;
      }
    }
  }
}

// Only a FlushSink has something to flush; other sinks count as success. Flushing here lets a late
// write error reach the caller.
JobResult<void> flush(qv_mesh::io::ByteSink& sink) {
  if (auto* f = dynamic_cast<FlushSink*>(&sink))
    if (auto ec = f->flush()) return std::unexpected(JobError::io(ec.message()));
  return {};
}

}  // namespace

std::vector<uint16_t> preview(const PreparedPlate& plate, const PrintJob& job, uint32_t size) {
  std::vector<uint16_t> img(size_t(size) * size, kBackground);
  const auto& p = job.profile;
  const double X = p.build_mm[0], Y = p.build_mm[1];
  if (!(X > 0.0 && Y > 0.0) || size == 0) return img;
  const double n = double(size);
  // One scale for both axes keeps the proportions, and the shorter side is centred. A 200 x 100 mm
  // plate at size 100 gives s = 0.5, ox = 0 and oy = 25, so the plate colour fills rows 25 to 74.
  const double s = n / std::max(X, Y);
  const double ox = (n - X * s) / 2.0, oy = (n - Y * s) / 2.0;
  const int64_t r0 = std::max<int64_t>(round_i(oy), 0), r1 = std::min<int64_t>(size, round_i(Y * s + oy));
  const int64_t c0 = std::max<int64_t>(round_i(ox), 0), c1 = std::min<int64_t>(size, round_i(ox + X * s));
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t c = c0; c < c1; ++c) img[size_t(r) * size + size_t(c)] = kPlateColour;
  // Supports go first so that parts stay visible where the two overlap.
  for (const auto& part : plate.parts)
    for (const auto& m : part.supports) draw(img, size, m, p, s, ox, oy, kSupportColour);
  for (const auto& part : plate.parts) draw(img, size, part.mesh, p, s, ox, oy, kPartColour);
  return img;
}

std::string file_time(uint64_t secs) {
  const int64_t days = int64_t(secs / 86400);
  const uint64_t rest = secs % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  // Works in 400-year eras of 146097 days, with years starting on 1 March so that a leap day comes
  // last. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January; January
  // and February then add one to the year, giving 1970.
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, rest / 3600, (rest / 60) % 60, rest % 60);
}

std::string file_time_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 is clamped to the epoch, since file_time takes an unsigned count.
  return file_time(s > 0 ? uint64_t(s) : 0);
}

JobResult<PlateSummary> write_plate_with(const PreparedPlate& plate, const PrintJob& job, qv_mesh::io::ByteSink& sink,
                                         const Progress& progress, const Cancelled& cancelled,
                                         std::string_view time) {
  if (auto v = job.validate(); !v) return std::unexpected(std::move(v.error()));
  if (plate.parts.empty()) return std::unexpected(JobError::no_parts());
  const MeshRefs meshes = plate_meshes(plate);
  const uint32_t layers = slice::layer_count(meshes, job.settings.layer_um);
  const auto& machine = job.profile.machine;
  // The estimate goes into a copy because the job is const; header and writer both get this copy.
  goo::JobSettings settings = job.settings;
  settings.est_time_s = estimate_time_s(settings, machine, machine::ReleaseMode::Slow, layers);
  auto header = goo::Header::create(job.profile, settings, layers, kSoftwareVersion, time);
  if (!header) return std::unexpected(JobError::of_goo(std::move(header.error())));
  header->small_preview = preview(plate, job, 116);
  header->big_preview = preview(plate, job, 290);
  auto writer = goo::GooWriter::create({}, *header, settings);
  if (!writer) return std::unexpected(JobError::of_goo(std::move(writer.error())));
  bool stop = false;
  auto sliced = slice::slice_plate(meshes, job.profile, job.settings.layer_um,
                                   [&](uint32_t k, slice::SlicedLayer layer) -> goo::GooResult<void> {
                                     if (cancelled && cancelled()) {
                                       // The callback can only report failure as a GooError, so
                                       // this flag is what tells a cancel apart from a real
                                       // slicing error. It has to be tested before sliced is.
                                       stop = true;
                                       return std::unexpected(goo::GooError::field("cancelled"));
                                     }
                                     if (auto w = writer->write_layer(layer.runs); !w) return w;
                                     if (progress) progress(k + 1, layers);
                                     return {};
                                   });
  if (stop) return std::unexpected(JobError::cancelled());
  if (!sliced) return std::unexpected(JobError::of_goo(std::move(sliced.error())));
  const double volume_mm3 = *sliced;
  const double volume_ml = volume_mm3 / 1000.0;
  const double left = resin_left_ml(machine);
  if (machine && vat_overflows(*machine, volume_ml))
    return std::unexpected(JobError::vat_overflow(plate.index, volume_ml, left, machine->vat_max_ml));
  auto bytes = std::move(*writer).finish();
  if (!bytes) return std::unexpected(JobError::of_goo(std::move(bytes.error())));
  const double weight = double(job.density_g_ml) * volume_ml;
  header->volume = float(volume_mm3);
  header->weight_g = float(weight);
  auto head = header->to_bytes();
  if (!head) return std::unexpected(JobError::of_goo(std::move(head.error())));
  // The writer was created before volume and weight were known, so the rebuilt header replaces the
  // first kHeaderSize bytes of its output. The size checks keep the copy within the buffer and
  // stop it from overrunning the data after the header.
  if (head->size() != goo::kHeaderSize || bytes->size() < head->size())
    return std::unexpected(JobError::of_goo(goo::GooError::field("header size")));
  std::memcpy(bytes->data(), head->data(), head->size());
  if (auto ec = sink.write(*bytes)) return std::unexpected(JobError::io(ec.message()));
  if (auto f = flush(sink); !f) return std::unexpected(std::move(f.error()));

  PlateSummary s;
  for (const auto& p : plate.parts) s.parts.push_back(p.id);
  s.layers = layers;
  s.volume_ml = volume_ml;
  s.weight_g = weight;
  s.est_time_s = settings.est_time_s;
  s.height_mm = plate.height_mm;
  if (machine) s.tank_target_c = machine->tank_target_c;
  s.preheat_s = preheat_s(machine);
  s.release = machine::ReleaseMode::Slow;
  // Includes the amount from resin_left_ml on top of what the print itself uses.
  s.resin_needed_ml = volume_ml + left;
  return s;
}

JobResult<PlateSummary> write_plate_cancellable(const PreparedPlate& plate, const PrintJob& job,
                                                qv_mesh::io::ByteSink& sink, const Progress& progress,
                                                const Cancelled& cancelled) {
  return write_plate_with(plate, job, sink, progress, cancelled, file_time_now());
}

JobResult<void> write_plate_stl(const PreparedPlate& plate, qv_mesh::io::ByteSink& sink) {
  qv_mesh::TriMesh merged;
  for (const auto& m : plate_meshes(plate)) {
    // Face indices are local to their mesh, so they shift by the vertices already merged. After a
    // mesh of 4 vertices, face 0, 1, 2 becomes 4, 5, 6.
    const uint32_t base = uint32_t(merged.vertices.size());
    merged.vertices.insert(merged.vertices.end(), m.get().vertices.begin(), m.get().vertices.end());
    for (const auto& f : m.get().faces) merged.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  }
  if (auto w = qv_mesh::io::write_to(sink, merged, qv_mesh::io::MeshFormat::Stl); !w)
    return std::unexpected(JobError::of_mesh(std::move(w.error())));
  return flush(sink);
}

}  // namespace qv_print::job
