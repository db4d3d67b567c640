#pragma once
// The frame in which seeding looks at one arch scan before any tooth is
// known: the occlusal axis (gum side towards the biting surfaces) and the
// arch frame (z occlusal, y towards the incisors, x = y × z, origin at the
// back of the arch on the level of the crown tops), with the small
// geometry that goes with them.
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/autoseed/error.hpp"

namespace qva_algo::autoseed {

// Degenerate when a vertex is not finite or a face index is out of range;
// every entry that reads a scan checks it first.
std::optional<AutoseedError> validate_mesh(std::span<const Vec3> vertices, std::span<const Tri> faces);

// (unit axis, centroid of the vertices).
Result<std::pair<Vec3, Vec3>> occlusal_axis(std::span<const Vec3> vertices, std::span<const Tri> faces);
// Frame matrix mapping arch coordinates to scan coordinates; `band_depth`
// is the depth of the crown band below the crown tops (6 mm).
Result<Mat4> arch_frame(std::span<const Vec3> vertices, std::span<const Tri> faces, double band_depth);
// Vertices of an edge used by one triangle or by three and more.
std::vector<bool> boundary_vertex_mask(std::span<const Tri> faces, size_t vertex_count);
// Area-weighted unit normals; (0, 0, 0) for a vertex no face uses.
std::vector<Vec3> vertex_normals(std::span<const Vec3> vertices, std::span<const Tri> faces);
// Height of each sample above a plane fitted to the kept samples, refitted
// without those more than 1.5 mm below; -99 for a non-finite height.
std::vector<double> occlusal_residual(std::span<const Vec2> positions, std::span<const double> heights,
                                      const std::vector<bool>& keep);
// p.x·col0 + p.y·col1 + p.z·col2 + col3.
Vec3 transform(const Mat4& m, const Vec3& p);

// Column c of a frame matrix, first three entries.
inline Vec3 column(const Mat4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }
Mat4 frame_matrix(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& origin);

}  // namespace qva_algo::autoseed
