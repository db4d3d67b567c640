/*
 * Searches a tooth surface for a spot where a text rectangle fits and carries flat text outlines
 * onto it. For a face and tilt, face_map casts a grid of rays and marks the usable cells, and
 * fit_in looks for a window of marked cells; find_place runs both over the faces, text sizes and
 * tilts until one fits. The resulting anchor, frame and offsets have the form that project takes
 * to drop outline vertices on the surface. Surface supplies the ray hits and interpolated normals
 * for these steps.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/stamp/stamp.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::stamp::place {

namespace {
qv_mesh::Vec3f narrow(const Vec3& a) { return {float(a[0]), float(a[1]), float(a[2])}; }
bool is_zero(const Vec3& a) { return a[0] == 0 && a[1] == 0 && a[2] == 0; }
}  // namespace

std::expected<Surface, StampError> Surface::make(const qv_mesh::TriMesh& mesh) {
  auto bvh = qv_geom::bvh::Bvh::build(mesh);
  if (!bvh) return std::unexpected(StampError::invalid("mesh: " + bvh.error().message()));
  Surface s;
  // Only the address is kept, so the mesh must outlive this Surface and keep its faces unchanged.
  // The search tree is shared between copies.
  s.mesh_ = &mesh;
  s.bvh_ = std::make_shared<const qv_geom::bvh::Bvh>(std::move(*bvh));
  s.normals_ = mesh.compute_vertex_normals();
  return s;
}

// Returns one list per start point, in the same order, with an empty list for a miss. Coordinates
// are narrowed to float for the query, so results carry float precision even though t is returned
// as double.
std::vector<std::vector<Hit>> Surface::cast(std::span<const Vec3> starts, const Vec3& dir, size_t max_hits) const {
  std::vector<qv_mesh::Vec3f> o, d(starts.size(), narrow(dir));
  o.reserve(starts.size());
  for (const auto& p : starts) o.push_back(narrow(p));
  auto raw = bvh_->ray_hits_batch(o, d, std::numeric_limits<float>::infinity(), max_hits, 0.0001f);
  std::vector<std::vector<Hit>> out(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    for (const auto& h : raw[i]) out[i].push_back({h.tri, double(h.t), h.bary});
  return out;
}

std::vector<std::optional<double>> Surface::first_t(std::span<const Vec3> starts, const Vec3& dir) const {
  auto hits = cast(starts, dir, 1);
  std::vector<std::optional<double>> out(hits.size());
  for (size_t i = 0; i < hits.size(); ++i)
    if (!hits[i].empty()) out[i] = hits[i][0].t;
  return out;
}

std::vector<uint32_t> Surface::faces_in(const qv_mesh::Vec3f& lo, const qv_mesh::Vec3f& hi) const {
  if (bvh_->empty()) return {};
  return bvh_->overlap_aabb(lo, hi);
}

// Blends the three vertex normals by the hit's barycentric weights, so the normal varies smoothly
// across a triangle instead of jumping at its edges.
Vec3 Surface::normal_at(const Hit& h) const {
  const auto& f = mesh_->faces[h.tri];
  qv_mesh::Vec3f n{0, 0, 0};
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 3; ++a) n[a] += normals_[f[k]][a] * h.bary[k];
  return normalize({n[0], n[1], n[2]});
}

std::optional<Frame> manual_frame(const Vec3& normal, const Vec3& up) {
  const Vec3 n = normalize(normal);
  // Removes the part of up that runs along the normal, leaving perpendicular axes. Normal (0, 0,
  // 1) with up (0, 1, 0) gives dir (0, 0, -1) and right (1, 0, 0).
  const Vec3 u = normalize(sub(up, scale(n, dot(up, n))));
  if (is_zero(n) || is_zero(u)) return std::nullopt;
  return Frame{scale(n, -1.0), u, normalize(cross(u, n))};
}

// Builds a horizontal viewing direction across the arch. It is first turned toward the arch
// centre, then reversed for the buccal face. With arch_dir (1, 0, 0), the centroid at the origin
// and the centre at (0, -20, 0), the buccal dir is (0, 1, 0), and reading from outside gives right
// (1, 0, 0).
Frame tooth_frame(const Vec3& arch_dir, const Vec3& centroid, const Vec3& arch_center, Face face, Read read) {
  const Vec3 a = normalize({arch_dir[0], arch_dir[1], 0.0});
  const Vec3 z{0, 0, 1};
  Vec3 d = normalize(cross(z, a));
  if (dot(d, sub(arch_center, centroid)) < 0) d = scale(d, -1.0);
  if (face == Face::Buccal) d = scale(d, -1.0);
  return {d, {0, 0, -1}, normalize(read == Read::Outside ? cross(d, z) : cross(z, d))};
}

// Multiplies the index instead of adding up steps, so rounding does not build up, and the small
// tolerance keeps the end value: 6.0 with 0.2 gives 61 values from -6 to 6. The step must be
// positive for the loop to end.
std::vector<double> arange(double half, double step) {
  std::vector<double> out;
  for (size_t i = 0;; ++i) {
    const double v = double(i) * step - half;
    if (v > half + 1e-9) break;
    out.push_back(v);
  }
  return out;
}

namespace {
// The cell size equals the search radius in face_map, which is why looking at the neighbouring
// cells is enough. NaN and huge values are caught first because converting them to an integer is
// undefined.
int64_t cell_of(double v) {
  const double f = std::floor(v / 0.35);
  if (std::isnan(f)) return 0;
  if (f >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}
struct KeyHash {
  size_t operator()(const std::pair<int64_t, int64_t>& k) const {
    // Multiplying only the first part makes swapped pairs such as (1, 2) and (2, 1) hash
    // differently.
    return std::hash<int64_t>()(k.first) * 0x9E3779B97F4A7C15ull ^ std::hash<int64_t>()(k.second);
  }
};
}  // namespace

// Marks the grid cells where text may lie, comparing the ray hits with the crown points, and sets
// reason when no cell remains. The mask is only ever narrowed after its first filling, so each
// later test works on what the earlier ones left.
FaceMap face_map(const Surface& s, std::span<const Vec3> crown, const Frame& ff, double tilt_deg, Kind kind,
                 const Sizes& sizes) {
  FaceMap fm;
  fm.tilt_deg = tilt_deg;
  fm.u_values = arange(6.0, 0.2);
  fm.v_values = fm.u_values;
  const double t = tilt_deg * 0.017453292519943295;
  // Rotates dir and up together about right, which keeps the axes perpendicular. At 30 degrees dir
  // becomes 0.866 dir - 0.5 up.
  fm.frame = {sub(scale(ff.dir, std::cos(t)), scale(ff.up, std::sin(t))), add(scale(ff.dir, std::sin(t)), scale(ff.up, std::cos(t))),
              ff.right};
  Vec3 c{0, 0, 0};
  for (const auto& q : crown) c = add(c, q);
  if (!crown.empty()) c = scale(c, 1.0 / double(crown.size()));
  fm.anchor = c;
  const Vec3& dir = fm.frame.dir;
  // Picks a helper axis that is not nearly parallel to dir, since the cross product below would
  // otherwise shrink toward zero.
  const Vec3 h = std::abs(dir[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 U = normalize(cross(dir, h)), V = cross(dir, U);
  std::unordered_map<std::pair<int64_t, int64_t>, std::vector<uint32_t>, KeyHash> cells;
  for (uint32_t i = 0; i < crown.size(); ++i) cells[{cell_of(dot(crown[i], U)), cell_of(dot(crown[i], V))}].push_back(i);

  const size_t nu = fm.u_values.size(), nv = fm.v_values.size(), n = nu * nv;
  // Cell (i, j) sits at i + nu * j, the layout that the mask and fit_in also use.
  std::vector<Vec3> grid(n);
  for (size_t j = 0; j < nv; ++j)
    for (size_t i = 0; i < nu; ++i)
      grid[i + nu * j] = add(add(fm.anchor, scale(fm.frame.right, fm.u_values[i])), scale(fm.frame.up, fm.v_values[j]));
  const auto depth = qv_jobs::par_map(n, 64, [&](size_t g) {
    const double a = dot(grid[g], U), b = dot(grid[g], V);
    const int64_t ca = cell_of(a), cb = cell_of(b);
    // NaN means that no crown point was near this ray. The workers only read the shared data and
    // return their own value.
    double best = std::numeric_limits<double>::quiet_NaN();
    for (int64_t da = -1; da <= 1; ++da)
      for (int64_t db = -1; db <= 1; ++db) {
        auto it = cells.find({ca + da, cb + db});
        if (it == cells.end()) continue;
        for (uint32_t qi : it->second) {
          const Vec3& q = crown[qi];
          // The nine cells cover a square larger than the search circle, so the true distance
          // still has to be tested.
          if (std::hypot(dot(q, U) - a, dot(q, V) - b) > 0.35) continue;
          const double hh = dot(sub(q, grid[g]), dir);
          if (std::isnan(hh)) continue;
          if (std::isnan(best) || hh > best) best = hh;
        }
      }
    return best;
  });
  const auto hits = s.cast(grid, dir, 2);
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity stands for a missing hit, so the isfinite tests below detect it.
  std::vector<double> t1(n, inf), t2(n, inf), cs(n, 0.0);
  for (size_t g = 0; g < n; ++g) {
    if (hits[g].size() > 0) {
      t1[g] = hits[g][0].t;
      cs[g] = std::abs(dot(s.normal_at(hits[g][0]), dir));
    }
    if (hits[g].size() > 1) t2[g] = hits[g][1].t;
  }
  std::vector<bool> crown_ok(n), hit_ok(n);
  fm.mask.assign(n, false);
  bool any = false;
  for (size_t g = 0; g < n; ++g) {
    crown_ok[g] = std::isfinite(depth[g]);
    hit_ok[g] = std::isfinite(t1[g]);
    fm.mask[g] = crown_ok[g] && hit_ok[g];
    any = any || fm.mask[g];
  }
  if (!any) fm.reason = "the surface was not found on the crown";
  const double off = kind == Kind::Shell ? sizes.clearance : 0.0;
  // The hit must lie within 0.6 of the crown depth, shifted by the clearance for a shell, and face
  // the ray within about 53 degrees. The negated test also clears cells where a value is NaN.
  for (size_t g = 0; g < n; ++g)
    if (fm.mask[g] && !(std::abs(t1[g] - depth[g] - off) <= 0.6 && cs[g] >= 0.6)) fm.mask[g] = false;
  if (kind == Kind::Shell) {
    std::vector<bool> wall(n);
    bool both = false, lacking = false;
    for (size_t g = 0; g < n; ++g) {
      // The cosine turns the slanted distance between the two hits into wall thickness: a gap of
      // 1.0 at cosine 0.8 counts as 0.8, enough for depth 0.08 plus wall 0.35.
      wall[g] = std::isfinite(t1[g]) && std::isfinite(t2[g]) && (t2[g] - t1[g]) * cs[g] >= sizes.depth + sizes.min_wall;
      both = both || (fm.mask[g] && wall[g]);
      lacking = lacking || (crown_ok[g] && hit_ok[g] && !wall[g]);
    }
    // Blames the wall only if no cell still in the mask is thick enough and some cell on the crown
    // is too thin.
    if (!both && lacking) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "the wall is too thin to engrave %.2f mm and leave %.2f mm", sizes.depth,
                    sizes.min_wall);
      fm.reason = buf;
    }
    for (size_t g = 0; g < n; ++g) fm.mask[g] = fm.mask[g] && wall[g];
  }
  double h_low = inf, h_high = -inf, u_low = inf, u_high = -inf;
  bool side = false;
  // If any crown point lies ahead of the anchor, only such points set the height range; otherwise
  // all of them do. The sideways range always uses the whole crown.
  for (const auto& q : crown) side = side || dot(sub(q, fm.anchor), fm.frame.dir) > 0;
  for (const auto& q : crown) {
    const Vec3 d = sub(q, fm.anchor);
    if (!side || dot(d, fm.frame.dir) > 0) {
      const double hv = dot(d, fm.frame.up);
      if (!std::isnan(hv)) h_low = std::min(h_low, hv), h_high = std::max(h_high, hv);
    }
    const double uv = dot(d, fm.frame.right);
    if (!std::isnan(uv)) u_low = std::min(u_low, uv), u_high = std::max(u_high, uv);
  }
  any = false;
  for (size_t j = 0; j < nv; ++j)
    for (size_t i = 0; i < nu; ++i) {
      const size_t g = i + nu * j;
      const double u = fm.u_values[i], v = fm.v_values[j];
      // Keeps 1.0 clear at both sides and 0.8 at the low end; kinds other than Shell also stay in
      // the lower half along up. An empty crown leaves infinite limits, which clear the mask.
      if (fm.mask[g] && !(u >= u_low + 1.0 && u <= u_high - 1.0 && v >= h_low + 0.8 &&
                          (kind == Kind::Shell || v <= (h_low + h_high) / 2)))
        fm.mask[g] = false;
      any = any || fm.mask[g];
    }
  // A more specific reason found earlier is kept.
  if (!fm.reason && !any) fm.reason = "the face of the tooth is too small";
  return fm;
}

std::optional<std::pair<size_t, size_t>> fit_in(const FaceMap& fm, double w, double h, double margin) {
  const size_t nu = fm.u_values.size(), nv = fm.v_values.size();
  const double st = nu >= 2 ? fm.u_values[1] - fm.u_values[0] : 0.2;
  const auto half = [&](double ext) {
    // Gives the cells needed on each side of the centre. Width 3 with margin 0.3 and step 0.2
    // gives 9, a window of 19 cells; the small subtraction stops rounding from making it 10.
    return static_cast<size_t>(std::max(0.0, std::ceil((ext / 2 + margin) / st - 1e-9)));
  };
  const size_t cu = half(w), cv = half(h);
  if (nu <= 2 * cu || nv <= 2 * cv) return std::nullopt;
  // Summed-area table with an extra zero row and column, so windows at the grid edge need no
  // special case and each test takes four lookups.
  std::vector<uint32_t> sat((nu + 1) * (nv + 1), 0);
  for (size_t j = 0; j < nv; ++j)
    for (size_t i = 0; i < nu; ++i)
      sat[(i + 1) + (nu + 1) * (j + 1)] = (fm.mask[i + nu * j] ? 1u : 0u) + sat[i + (nu + 1) * (j + 1)] +
             sat[(i + 1) + (nu + 1) * j] - sat[i + (nu + 1) * j];
  const uint32_t full = static_cast<uint32_t>((2 * cu + 1) * (2 * cv + 1));
  auto fits = [&](size_t i, size_t j) {
    const size_t i0 = i - cu, i1 = i + cu + 1, j0 = j - cv, j1 = j + cv + 1;
    // A partial result may wrap below zero, but unsigned arithmetic brings the final count back to
    // the right value.
    return sat[i1 + (nu + 1) * j1] - sat[i0 + (nu + 1) * j1] - sat[i1 + (nu + 1) * j0] + sat[i0 + (nu + 1) * j0] ==
     full;
  };
  std::optional<size_t> col;
  for (size_t i = cu; i + cu < nu; ++i) {
    bool any = false;
    for (size_t j = cv; j + cv < nv && !any; ++j) any = fits(i, j);
    // Prefers the column nearest the middle of the face; on an exact tie the earlier one stays.
    if (any && (!col || std::abs(fm.u_values[i]) < std::abs(fm.u_values[*col]))) col = i;
  }
  if (!col) return std::nullopt;
  size_t best_start = 0, best_len = 0, run = 0;
  for (size_t j = cv; j + cv < nv; ++j) {
    if (fits(*col, j)) {
      ++run;
      if (run > best_len) best_len = run, best_start = j + 1 - run;
    } else {
      run = 0;
    }
  }
  // Centres the text in the longest run of fitting rows, rounding down: start 10 and length 4 give
  // row 11. The chosen column has at least one fit, so the length is never zero here.
  const size_t row = best_start + (best_len - 1) / 2;
  return std::pair{*col, row};
}

// An earlier face wins over a later one, then an earlier text size, then a smaller tilt, so a
// preferred layout is tried at each tilt before the next layout is considered.
std::expected<TextSite, std::string> find_place(const Surface& s, std::span<const Vec3> crown,
                                                std::span<const std::pair<Face, Frame>> faces, Kind kind,
                                                const Sizes& sizes, std::span<const std::pair<double, double>> texts) {
  static constexpr double kTilts[4] = {0, 10, 20, 30};
  std::vector<std::string> messages;
  for (const auto& [face, frame] : faces) {
    std::array<std::optional<FaceMap>, 4> cache;
    for (size_t li = 0; li < texts.size(); ++li) {
      const auto [w, h] = texts[li];
      for (size_t ti = 0; ti < 4; ++ti) {
        // The map does not depend on the text size, so it is built once per face and tilt, and
        // only when reached.
        if (!cache[ti]) cache[ti] = face_map(s, crown, frame, kTilts[ti], kind, sizes);
        const FaceMap& fm = *cache[ti];
        if (fm.reason) continue;
        const auto fit = fit_in(fm, w, h, sizes.margin);
        if (!fit) continue;
        const auto [col, row] = *fit;
        return TextSite{fm.tilt_deg, li, fm.u_values[col], fm.v_values[row], fm.anchor, fm.frame, face};
      }
    }
    // The general message stands unless some map gave a reason, in which case the smallest tilt
    // with one is quoted.
    std::string reason = "the text does not fit";
    for (const auto& fm : cache)
      if (fm && fm->reason) {
        reason = *fm->reason;
        break;
      }
    messages.push_back(std::string(face == Face::Buccal ? "buccal" : "lingual/palatal") + " face: " + reason);
  }
  std::string out;
  for (size_t i = 0; i < messages.size(); ++i) out += (i ? ", " : "") + messages[i];
  return std::unexpected(out);
}

std::optional<Projected> project(const Surface& s, std::span<const Vec2> vertices, const Vec3& anchor,
                                 const Frame& frame, double offset_u, double offset_v) {
  std::vector<Vec3> starts;
  starts.reserve(vertices.size());
  for (const auto& v : vertices)
    starts.push_back(add(add(anchor, scale(frame.right, v[0] + offset_u)), scale(frame.up, v[1] + offset_v)));
  const auto hits = s.cast(starts, frame.dir, 1);
  Projected out;
  for (size_t i = 0; i < hits.size(); ++i) {
    // A single vertex that misses the surface rejects the whole projection, so on success points
    // and normals match the input vertices one to one.
    if (hits[i].empty()) return std::nullopt;
    out.points.push_back(add(starts[i], scale(frame.dir, hits[i][0].t)));
    out.normals.push_back(s.normal_at(hits[i][0]));
  }
  return out;
}

}  // namespace qva_algo::stamp::place
