/*
 * Works out how a scan lies and the transform that follows from it. The frame and centre come from
 * the seeds of the requested arch if these suffice, otherwise from the crowns of the mesh, and
 * source records which way was taken. Both ways end in the same steps: an optional flip, then the
 * transform and the check whether it is the identity.
 */
#include "qva_algo/autoseed/orient.hpp"

#include <cmath>
#include <vector>

#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/numpy.hpp"

namespace qva_algo::autoseed {

namespace {

// The tens digit is the FDI quadrant; 5 and 6 are the upper quadrants of the milk teeth.
bool in_arch(Fdi f, frame::Arch arch) {
  const unsigned q = f.get() / 10;
  const bool upper = q == 1 || q == 2 || q == 5 || q == 6;
  return upper == (arch == frame::Arch::Upper);
}

}  // namespace

Result<Orientation> orient(std::span<const Vec3> vertices, std::span<const Tri> faces, std::span<const Seed> seeds,
                           frame::Arch arch, bool occlusal_flipped) {
  if (vertices.empty()) return std::unexpected(AutoseedError::degenerate());
  if (auto e = validate_mesh(vertices, faces)) return std::unexpected(*e);
  std::vector<Seed> own;
  for (const Seed& s : seeds)
    if (in_arch(s.fdi, arch)) own.push_back(s);
  Vec3 c{0.0, 0.0, 0.0};
  for (const Vec3& p : vertices) c = add(c, p);
  c = scale(c, 1.0 / double(vertices.size()));

  Orientation o;
  o.arch = arch;
  if (auto f = frame::arch_frame_from_seeds(own, c)) {
    o.arch_frame = *f;
    o.centre = frame::arch_centre(*f, own);
    o.source = OrientSource::Seeds;
  } else {
    auto A = arch_frame(vertices, faces, 6.0);
    if (!A) return std::unexpected(A.error());
    frame::ArchFrame fr{column(*A, 3), column(*A, 0), column(*A, 1), column(*A, 2)};
    std::vector<double> z(vertices.size());
    std::vector<double> y(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
      const Vec3 d = sub(vertices[i], fr.origin);
      y[i] = dot(d, fr.y);
      z[i] = dot(d, fr.n);
    }
    // A high percentile instead of the maximum, so a few stray high points do not set the crown
    // level.
    const double top = numpy::percentile(z, 99.5);
    double Y = -std::numeric_limits<double>::infinity();
    bool any = false;
    // Y becomes the largest y among vertices at most 6.0 below that level; the centre lies halfway
    // there from the origin, at 25 for Y = 50.
    for (size_t i = 0; i < vertices.size(); ++i)
      if (z[i] >= top - 6.0 && !std::isnan(y[i]) && (!any || y[i] > Y)) Y = y[i], any = true;
    if (!any) Y = 0.0;
    o.arch_frame = fr;
    o.centre = add(fr.origin, scale(fr.y, Y / 2.0));
    o.source = OrientSource::Crowns;
  }
  // Negating two axes is a half turn about y and keeps the frame's handedness. It must come before
  // world_delta, which reads the frame.
  if (occlusal_flipped) {
    o.arch_frame.x = neg(o.arch_frame.x);
    o.arch_frame.n = neg(o.arch_frame.n);
  }
  o.from_case = frame::world_delta(o.arch_frame, arch, o.centre);
  o.already_aligned = frame::is_identity(o.from_case);
  return o;
}

qv_json::Value to_json(const Orientation& o) { return qv_json::to_value(o).value(); }

qv_json::Value orient_source_schema() {
  return {{"description", "Where the arch frame of [`orient`] came from."},
          {"oneOf",
           {{{"type", "string"},
             {"const", "seeds"},
             {"description", "The seeds of the arch ([`frame::arch_frame_from_seeds`])."}},
            {{"type", "string"}, {"const", "crowns"}, {"description", "The crowns of the scan ([`arch_frame`])."}}}}};
}

}  // namespace qva_algo::autoseed
