/*
 * Slices a plate into run-length layers and hands them to a consumer in ascending order. Inputs
 * are checked first, then the triangle index is built and swept in batches; within a batch, layers
 * are computed in parallel, each worker with its own scratch buffers. While one batch is computed,
 * the previous one is consumed, so about two batches are held at a time. The result is the lit
 * volume in cubic millimetres.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qv_jobs/parallel.hpp"
#include "qv_print/slice/slice.hpp"

namespace qv_print::slice {

using goo::GooError;

// Counts the layers whose layer_z lies below the highest usable vertex. Only vertices used by a
// face count; corners out of range or with a non-finite z are skipped. No usable corner, or a zero
// layer height, gives 0.
uint32_t layer_count(MeshList meshes, uint32_t layer_um) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  double z_max = kNone;
  bool any = false;
  for (const auto& ref : meshes) {
    const qv_mesh::TriMesh& m = ref.get();
    const size_t nv = m.vertices.size();
    const auto [ok, top] = qv_jobs::par_chunked_reduce(
        m.faces.size(), 65536, std::pair<bool, double>{false, kNone},
        [&](size_t b, size_t e) {
          std::pair<bool, double> r{false, kNone};
          for (size_t f = b; f < e; ++f)
            for (uint32_t i : m.faces[f]) {
              if (i >= nv) continue;
              const double z = m.vertices[i][2];
              if (!std::isfinite(z)) continue;
              r.first = true;
              r.second = std::max(r.second, z);
            }
          return r;
        },
        [](std::pair<bool, double> a, std::pair<bool, double> b) {
          return std::pair<bool, double>{a.first || b.first, std::max(a.second, b.second)};
        });
    if (ok) {
      any = true;
      z_max = std::max(z_max, top);
    }
  }
  if (layer_um == 0 || !any) return 0;
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const double g = std::ceil(1000.0 * z_max / double(layer_um) - 0.5);
  // Guess first, then correct against layer_z. For z_max = 1 mm and 50 um layers the guess is
  // ceil(20 - 0.5) = 20. A NaN or negative guess starts at 0, and huge ones stop at the type's
  // limit.
  uint32_t n = !(g > 0.0) ? 0 : g >= double(kMax) ? kMax : uint32_t(g);
  while (n > 0 && layer_z(n - 1, layer_um) >= z_max) --n;
  while (n < kMax && layer_z(n, layer_um) < z_max) ++n;
  return n;
}

uint32_t batch_size(int threads) {
  // Four layers per thread, held between 8 and 96: 1 thread gives 8, 8 threads give 32, 32 threads
  // give 96.
  const int64_t t = std::max(threads, 1);
  return uint32_t(std::min<int64_t>(std::max<int64_t>(4 * t, 8), 96));
}

namespace {

// The first bad corner in mesh, face and corner order.
std::optional<GooError> check_meshes(MeshList meshes) {
  for (const auto& ref : meshes) {
    const qv_mesh::TriMesh& m = ref.get();
    const size_t nv = m.vertices.size();
    auto bad = [&](size_t f) {
      for (uint32_t i : m.faces[f]) {
        if (i >= nv) return true;
        const auto& v = m.vertices[i];
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return true;
      }
      return false;
    };
    // The parallel pass only answers whether a bad corner exists. The serial scan below runs just
    // for a bad mesh and finds the first one, so the reported error does not depend on thread
    // timing.
    const bool any_bad = qv_jobs::par_chunked_reduce(
        m.faces.size(), 65536, false,
        [&](size_t b, size_t e) {
          for (size_t f = b; f < e; ++f)
            if (bad(f)) return true;
          return false;
        },
        [](bool a, bool b) { return a || b; });
    if (!any_bad) continue;
    for (const auto& face : m.faces)
      for (uint32_t i : face) {
        if (i >= nv) return GooError::field("triangle index out of range");
        const auto& v = m.vertices[i];
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
          return GooError::field("non-finite vertex");
      }
  }
  return std::nullopt;
}

bool good_pitch(double p) { return std::isfinite(p) && p > 0.0; }

}  // namespace

LayerSlicer::LayerSlicer(MeshList parts, const profile::PrinterProfile& profile, uint32_t layer_um)
    : parts_(parts),
      profile_(profile),
      pitch_x_um_(profile.pixel_pitch_x_um),
      width_px_(profile.resolution_x),
      pitch_y_um_(profile.pixel_pitch_y_um),
      height_px_(profile.resolution_y),
      layer_um_(layer_um) {}

// Safe to run side by side only with a separate Scratch per worker: it overwrites the scratch
// edges and rows but merely reads the sweep and the parts.
Layer LayerSlicer::layer(Scratch& s, const index::Sweep& sweep, uint32_t k) const {
  const double z = layer_z(k, layer_um_);
  s.filler.edges.clear();
  for (const index::TriId& t : sweep.layer(k)) {
    const auto corners = parts_[t.part].get().triangle(t.face);
    if (auto seg = section::cut(corners, z)) s.filler.add_segment(seg->first, seg->second, height_px_, pitch_y_um_);
  }
  s.filler.fill(height_px_, width_px_, pitch_x_um_, pitch_y_um_, s.rows);
  Layer out;
  // At most a dark and a lit run per span plus a closing dark run per row:
  // reserving that bound keeps the layer from growing by doubling.
  out.runs.reserve(std::min<size_t>(size_t(height_px_) + 2 * s.rows.spans.size(), size_t(width_px_) * height_px_));
  goo::runs_from_row_spans(profile_, [&](uint32_t r) { return s.rows.row(r); }, out.runs);
  out.lit_pixels = s.rows.lit_pixels;
  out.area_mm2 = (pitch_y_um_ / 1000.0) * (pitch_x_um_ / 1000.0) * double(out.lit_pixels);
  return out;
}

std::vector<Layer> LayerSlicer::batch(index::Sweep& sweep, uint32_t start, uint32_t end) const {
  // Must finish before the workers start, because it rewrites the tables they read through the
  // const view.
  sweep.advance(start, end);
  const index::Sweep& view = sweep;
  return qv_jobs::par_map_with(
      end - start, 1, [] { return Scratch{}; },
      [&](Scratch& s, size_t i) { return layer(s, view, start + uint32_t(i)); });
}

// Calls consume once per layer with k rising from 0. An error from consume stops the run and is
// returned; the batch computed alongside is thrown away.
goo::GooResult<double> slice_plate(MeshList meshes, const profile::PrinterProfile& profile, uint32_t layer_um,
                                   const Consumer& consume) {
  if (layer_um == 0) return std::unexpected(GooError::field("layer height"));
  if (!good_pitch(profile.pixel_pitch_x_um) || !good_pitch(profile.pixel_pitch_y_um))
    return std::unexpected(GooError::field("pixel pitch"));
  if (profile.resolution_x > kMaxResolution || profile.resolution_y > kMaxResolution)
    return std::unexpected(GooError::field("resolution"));
  // Must come before the index build, which reads vertices through the face indices without
  // testing them.
  if (auto e = check_meshes(meshes)) return std::unexpected(*e);
  const uint32_t n = layer_count(meshes, layer_um);
  // Rounding to whole micrometres removes the float error of the stored millimetres, so a plate of
  // exactly the build height passes. The negated comparison below also rejects a NaN height.
  const double height_um = std::round(double(profile.build_mm[2]) * 1000.0);
  if (!(height_um >= double(n) * double(layer_um)))
    return std::unexpected(GooError::field("plate taller than the build volume"));

  const index::ZIndex zi = index::ZIndex::build(meshes, layer_um, n);
  index::Sweep sweep(zi.entries);
  const LayerSlicer slicer(meshes, profile, layer_um);
  const uint32_t B = batch_size(qv_jobs::thread_count());

  uint32_t s = 0, q = 0;
  uint64_t lit_total = 0;
  std::vector<Layer> prev, next;
  for (;;) {
    // Avoids wrapping when s + B would pass the 32-bit limit.
    const uint32_t e = std::min(s > UINT32_MAX - B ? UINT32_MAX : s + B, n);
    const bool spawn = s < e;
    std::optional<GooError> failed;
    // prev holds the layers starting at q, one batch behind the range being computed.
    auto consume_prev = [&] {
      for (size_t i = 0; i < prev.size(); ++i) {
        lit_total += prev[i].lit_pixels;
        auto r = consume(q + uint32_t(i), SlicedLayer{std::move(prev[i].runs), prev[i].area_mm2});
        if (!r) {
          failed = std::move(r.error());
          break;
        }
      }
    };
    // Only next and the sweep are written by the slicing side, and only prev, lit_total and failed
    // by the consuming side, so the two share no mutable state.
    if (spawn)
      qv_jobs::beside([&] { next = slicer.batch(sweep, s, e); }, consume_prev);
    else
      consume_prev();
    prev.clear();
    if (failed) return std::unexpected(std::move(*failed));
    // The loop makes one extra pass to consume the last batch. With B = 8 and n = 20 it slices [0,
    // 8), [8, 16) and [16, 20), then a fourth pass only consumes.
    if (!spawn) break;
    prev = std::move(next);
    next.clear();
    q = s;
    s = e;
  }
  // Pixel area in square millimetres times the lit count times the layer height in millimetres.
  return (profile.pixel_pitch_x_um / 1000.0) * (profile.pixel_pitch_y_um / 1000.0) * double(lit_total) *
         double(layer_um) / 1000.0;
}

}  // namespace qv_print::slice
