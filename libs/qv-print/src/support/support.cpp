/*
 * Places support struts under a part and checks the result. supports validates the parameters,
 * gathers candidate points (low vertices first, then thinned overhang samples), lets a Placer turn
 * them into contacts and builds struts and raft through support_set. It then searches part and
 * supports together for islands, in up to four passes, and adds contacts for those it can hold.
 * Whatever stays unheld is no error there: check_no_fitting_contact and check_islands examine a
 * finished set separately and report a SupportError.
 */
#include "qv_print/support/support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <tuple>

#include "qv_jobs/parallel.hpp"
#include "qv_print/orient/score.hpp"
#include "qv_print/support/solid.hpp"

namespace qv_print::support {

namespace isl = islands;

// Text for the user: it opens with an error code and rounds the measurements, while debug prints
// the fields unrounded.
std::string SupportError::message() const {
  switch (kind) {
    case Kind::FittingContact:
      return fmt::format("print-fitting-contact: strut {} tip is {:.3f} mm from a fitting face", strut, distance_mm);
    case Kind::IslandUnsupported:
      return fmt::format(
          "print-island-unsupported: {} regions start in mid-air without a strut, the lowest at layer {} at ({:.2f}, "
          "{:.2f}) mm, {:.3f} mm²",
          count, layer, x_mm, y_mm, area_mm2);
    case Kind::BadParameter: return fmt::format("print-support-parameter: {} = {} is out of range", name, value);
    case Kind::TooLarge: return "print-support-too-large: the part and its supports exceed the island raster";
  }
  // Reached only when kind holds a value outside the enumerators above.
  return "print-support-unknown";
}

std::string SupportError::debug() const {
  switch (kind) {
    case Kind::FittingContact: return fmt::format("FittingContact {{ strut: {}, distance_mm: {} }}", strut, distance_mm);
    case Kind::IslandUnsupported:
      return fmt::format("IslandUnsupported {{ count: {}, layer: {}, x_mm: {}, y_mm: {}, area_mm2: {} }}", count, layer,
                         x_mm, y_mm, area_mm2);
    case Kind::BadParameter: return fmt::format("BadParameter {{ name: {}, value: {} }}", name, value);
    case Kind::TooLarge: return "TooLarge";
  }
  return "Unknown";
}

// Reports the first parameter out of range, in the order tested here, so several bad values still
// give one error. layer_um has no lower bound: 0 passes, and island_contact counts it as 1.
std::expected<void, SupportError> check_params(const SupportParams& p) {
  auto bad = [](std::string_view name, double v) {
    SupportError e;
    e.kind = SupportError::Kind::BadParameter;
    e.name = name;
    e.value = v;
    return std::unexpected(e);
  };
  // NaN fails both comparisons and is therefore refused. The form v < lo || v > hi would let it
  // through.
  auto in = [](float v, float lo, float hi) { return v >= lo && v <= hi; };
  if (!in(p.tip_d_mm, kMinTipD, kMaxTipD)) return bad("tip_d_mm", p.tip_d_mm);
  if (!in(p.shaft_d_mm, kMinShaftD, kMaxShaftD)) return bad("shaft_d_mm", p.shaft_d_mm);
  if (!in(p.raft_mm, 0.0f, kMaxRaft)) return bad("raft_mm", p.raft_mm);
  // Below 0.5 mm the spacing works as 0.5; only NaN and huge values are refused.
  if (!in(p.spacing_mm, -INFINITY, kMaxSpacing)) return bad("spacing_mm", p.spacing_mm);
  if (!in(p.overhang_deg, 0.0f, kMaxOverhang)) return bad("overhang_deg", p.overhang_deg);
  if (p.layer_um > kMaxLayerUm) return bad("layer_um", p.layer_um);
  return {};
}

// The Placer keeps pointers to mesh and fitting and does not copy them, so both must outlive it.
Placer Placer::make(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting, const SupportParams& p) {
  Placer pl;
  pl.mesh = &mesh;
  pl.fitting = &fitting;
  pl.body = orient::raycast::Bvh::build_all(mesh);
  std::vector<uint32_t> ff;
  // The two lists may differ in length: faces without an entry stay out of fitting_bvh, and
  // entries without a face are ignored.
  const size_t n = std::min(fitting.size(), mesh.faces.size());
  for (size_t i = 0; i < n; ++i)
    if (fitting[i]) ff.push_back(static_cast<uint32_t>(i));
  pl.fitting_bvh = orient::raycast::Bvh::with_faces(mesh, ff);
  // Struts stand on top of the raft, so its thickness is their floor. NaN and negative values
  // become 0.
  pl.floor_mm = std::isnan(p.raft_mm) ? 0.0f : std::max(p.raft_mm, 0.0f);
  pl.tip_r_mm = p.tip_d_mm * 0.5f;
  pl.shaft_r_mm = p.shaft_d_mm * 0.5f;
  return pl;
}

// Accepts a point only if the first surface met going straight up lies within tol of z, so no
// other part of the body is below the contact. That face must also point down, be no fitting face
// and lie at least 0.5 mm above the floor.
std::optional<Vec3f> Placer::contact_at(float x, float y, float z, float tol) const {
  // The ray starts 0.01 mm below z = 0 so that a face lying at z = 0 is met too; the same 0.01 is
  // taken off again to get h.
  const auto hit = body.cast({x, y, -0.01f}, {0.0f, 0.0f, 1.0f}, z + tol + 0.01f);
  if (!hit) return std::nullopt;
  const float h = hit->t - 0.01f;
  // This and the tests below are written as negated comparisons, so a NaN height or normal is
  // refused as well.
  if (!(std::fabs(h - z) <= tol)) return std::nullopt;
  if (!(h >= floor_mm + 0.5f)) return std::nullopt;
  if (is_fitting(hit->face)) return std::nullopt;
  if (!(mesh->face_normal_raw(hit->face)[2] < 0.0f)) return std::nullopt;
  const Vec3f P{x, y, h};
  // 0.35 mm is more than the 0.3 mm that check_no_fitting_contact demands, so rounding does not
  // make an accepted contact fail there.
  if (fitting_bvh.nearest(P, 0.35f)) return std::nullopt;
  if (!body_clear(P)) return std::nullopt;
  return P;
}

// Tries the point itself with a tight tolerance, then eight directions at 0.5 mm and again at 1
// mm. The shifted tries allow 1.5 mm of height difference, because a sloping underside is higher
// or lower there.
std::optional<Vec3f> Placer::contact(const Vec3f& p) const {
  if (auto c = contact_at(p[0], p[1], p[2], 0.05f)) return c;
  static constexpr float kDx[8] = {1.0f, 0.70710677f, 0.0f, -0.70710677f, -1.0f, -0.70710677f, 0.0f, 0.70710677f};
  static constexpr float kDy[8] = {0.0f, 0.70710677f, 1.0f, 0.70710677f, 0.0f, -0.70710677f, -1.0f, -0.70710677f};
  for (float r : {0.5f, 1.0f})
    for (int k = 0; k < 8; ++k)
      if (auto c = contact_at(p[0] + r * kDx[k], p[1] + r * kDy[k], p[2], 1.5f)) return c;
  return std::nullopt;
}

// Tests the room for the strut with downward rays from two rings, one halfway down the tip cone
// and one at its lower end. With p at z = 12 and the floor at 2, the cone is 2 mm long and the
// rings belong to heights 11 and 10.
bool Placer::body_clear(const Vec3f& p) const {
  static constexpr float kC[8] = {0.9238795f, 0.38268343f, -0.38268343f, -0.9238795f,
                                  -0.9238795f, -0.38268343f, 0.38268343f, 0.9238795f};
  static constexpr float kS[8] = {0.38268343f, 0.9238795f, 0.9238795f, 0.38268343f,
                                  -0.38268343f, -0.9238795f, -0.9238795f, -0.38268343f};
  const float cone = std::min(std::max(p[2] - floor_mm, 0.0f) * 0.6f, 2.0f);
  // The second ring already uses the foot's 1.25 factor. strut_mesh reaches that width only at the
  // bottom, so the rays cover the widest part of the shaft.
  const float radius[2] = {(tip_r_mm + shaft_r_mm) * 0.5f, shaft_r_mm * 1.25f};
  const float height[2] = {p[2] - 0.5f * cone, p[2] - cone};
  for (int ring = 0; ring < 2; ++ring) {
    const float z0 = height[ring] - 0.05f;
    // A ring at or below the floor has no distance left to test.
    if (floor_mm >= z0) continue;
    for (int k = 0; k < 8; ++k)
      if (body.occluded({p[0] + radius[ring] * kC[k], p[1] + radius[ring] * kS[k], z0}, {0.0f, 0.0f, -1.0f},
                        z0 - floor_mm))
        return false;
  }
  return true;
}

namespace {

// Turns a size in cells into a count of at least 1, also for NaN. The upper limit is needed
// because converting a float outside the integer's range is undefined behaviour.
uint32_t grid_dim(float v) {
  const float r = std::round(v);
  if (std::isnan(r)) return 1;
  if (!(r > 1.0f)) return 1;
  if (r >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

// Orders by height, then x, then y. strong_order gives a total order even with NaN or signed
// zeros, which the sort requires.
bool xyz_less(const Vec3f& a, const Vec3f& b) {
  for (int k : {2, 0, 1})
    if (auto c = std::strong_order(a[k], b[k]); c != 0) return c < 0;
  return false;
}

// floor and not truncation: -0.2 with w = 1 gives cell -1, so the cells on both sides of zero are
// equally wide. Values beyond the int32 range are held at its ends.
int32_t cell_of(float v, float w) {
  const float f = std::floor(v / w);
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  if (f >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

}  // namespace

// Looks for a contact in three stages: the start vertex itself, then points on a 0.1 mm grid over
// the island's box, nearest to its centre first, and at last the wider search of contact around
// the start vertex.
std::optional<Vec3f> Placer::island_contact(const isl::Island& is, std::optional<uint32_t> start,
                                            uint32_t layer_um) const {
  const float h = static_cast<float>(std::max<uint32_t>(layer_um, 1)) / 1000.0f;
  Vec3f S{};
  if (start) {
    S = mesh->vertices[*start];
    if (auto c = contact_at(S[0], S[1], S[2], 0.05f)) return c;
  }
  // A box 0.32 mm wide gives 3 columns, centred 0.05, 0.15 and 0.25 mm from its edge.
  const uint32_t nx = grid_dim((is.max_mm[0] - is.min_mm[0]) / 0.1f);
  const uint32_t ny = grid_dim((is.max_mm[1] - is.min_mm[1]) / 0.1f);
  const uint64_t cells = static_cast<uint64_t>(nx) * ny;
  // A box with more cells skips the grid, which bounds memory and time, and goes on to the last
  // stage.
  if (cells <= kMaxIslandCells) {
    struct C {
      float d, x, y;
    };
    std::vector<C> cs;
    cs.reserve(cells);
    for (uint64_t i = 0; i < cells; ++i) {
      const float x = is.min_mm[0] + 0.1f * (static_cast<float>(i % nx) + 0.5f);
      const float y = is.min_mm[1] + 0.1f * (static_cast<float>(i / nx) + 0.5f);
      const float dx = x - is.centre_mm[0], dy = y - is.centre_mm[1];
      cs.push_back({dx * dx + dy * dy, x, y});
    }
    // Cells differ in (x, y), so the first 64 of a partial sort are those of a stable full sort.
    const size_t take = std::min<size_t>(64, cs.size());
    std::partial_sort(cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(take), cs.end(), [](const C& a, const C& b) {
      if (auto c = std::strong_order(a.d, b.d); c != 0) return c < 0;
      if (auto c = std::strong_order(a.x, b.x); c != 0) return c < 0;
      return std::strong_order(a.y, b.y) < 0;
    });
    // The ray starts half a layer below the island's layer and is two layer heights long: layer 10
    // at 0.1 mm gives z0 = 0.95 and tmax = 0.2.
    const float z0 = (static_cast<float>(is.layer) - 0.5f) * h;
    const float tmax = (static_cast<float>(is.layer) + 0.5f) * h - z0 + h;
    for (size_t i = 0; i < take; ++i) {
      if (auto hit = body.cast({cs[i].x, cs[i].y, z0}, {0.0f, 0.0f, 1.0f}, tmax))
        if (auto c = contact_at(cs[i].x, cs[i].y, z0 + hit->t, 0.05f)) return c;
    }
  }
  // S was set only if there is a start vertex; without one the island gets no contact.
  if (start) return contact(S);
  return std::nullopt;
}

std::vector<Vec3f> overhang_samples(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting, float t,
                                    float step) {
  std::vector<Vec3f> out;
  for (size_t i = 0; i < mesh.faces.size(); ++i) {
    if (i < fitting.size() && fitting[i]) continue;
    const auto [a, b, c] = mesh.triangle(i);
    const Vec3f ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3f n = qv_mesh::cross(ab, ac);
    const float n2 = qv_mesh::dot(n, n);
    if (n2 == 0.0f) continue;
    // n is not of unit length, so the threshold is scaled by its length. With t = -0.707 only
    // faces whose normal is within 45 degrees of straight down remain.
    if (n[2] >= std::sqrt(n2) * t) continue;
    auto len = [](const Vec3f& p, const Vec3f& q) {
      return std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
    };
    float L = 0.0f;
    for (float l : {len(a, b), len(b, c), len(c, a)})
      if (l > L) L = l;
    // Rows follow the longest side: 5 mm at a step of 1 mm gives k = 5 and 5 + 4 + 3 + 2 + 1 = 15
    // points.
    const float kf = std::ceil(L / step);
    // A face is split into at most 256 rows of samples (32,896 points).
    const uint32_t k = !(kf > 0.0f) ? 0u : static_cast<uint32_t>(std::min(kf, 256.0f));
    if (k < 2) {
      out.push_back({(a[0] + b[0] + c[0]) / 3.0f, (a[1] + b[1] + c[1]) / 3.0f, (a[2] + b[2] + c[2]) / 3.0f});
      continue;
    }
    const float kk = static_cast<float>(k);
    for (uint32_t j = 0; j < k; ++j)
      for (uint32_t m = 0; m + j < k; ++m) {
        // The offset of a third keeps the points inside the face: u + v is at most (k - 1/3) / k,
        // which is below 1.
        const float u = (static_cast<float>(j) + 0.33333334f) / kk, v = (static_cast<float>(m) + 0.33333334f) / kk;
        out.push_back({a[0] + u * ab[0] + v * ac[0], a[1] + u * ab[1] + v * ac[1], a[2] + u * ab[2] + v * ac[2]});
      }
  }
  // The thinning in supports keeps whichever point comes first, so this order makes the lowest one
  // win.
  std::stable_sort(out.begin(), out.end(), xyz_less);
  return out;
}

// Proposes a contact for each island. One whose bottom vertex is flagged in touches gets none, and
// neither does one for which island_contact finds no place.
std::vector<std::optional<Vec3f>> hold_islands(const std::vector<isl::Island>& found, const qv_mesh::TriMesh& mesh,
                                               const std::vector<uint32_t>& minima, const SupportParams& p,
                                               const std::vector<bool>& touches, const Placer& placer) {
  return qv_jobs::par_map(found.size(), 1, [&](size_t i) -> std::optional<Vec3f> {
    const auto bottom = isl::island_bottom(mesh, minima, found[i], p.layer_um);
    if (bottom && *bottom < touches.size() && touches[*bottom]) return std::nullopt;
    return placer.island_contact(found[i], bottom, p.layer_um);
  });
}

// Builds the whole set anew from the contacts. Struts are vertical, as the foot takes x and y from
// the tip, and strut_meshes[i] belongs to struts[i].
part::SupportSet support_set(const std::vector<Vec3f>& contacts, const SupportParams& p, const Placer& placer) {
  part::SupportSet set;
  std::vector<solid::Pt2f> feet;
  for (const auto& c : contacts) {
    set.struts.push_back({c, {c[0], c[1], placer.floor_mm}, p.tip_d_mm, p.shaft_d_mm});
    feet.push_back({c[0], c[1]});
  }
  for (const auto& s : set.struts) set.strut_meshes.push_back(solid::strut_mesh(s));
  // A pad reaches 1.5 mm beyond the foot ring, whose radius is 1.25 times that of the shaft. With
  // raft_mm at 0 the raft mesh stays empty.
  set.raft = solid::raft_mesh(feet, p.raft_mm, 1.25f * placer.shaft_r_mm + 1.5f, 2.0f);
  return set;
}

std::expected<part::SupportSet, SupportError> supports(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                                                       const SupportParams& p) {
  if (auto ok = check_params(p); !ok) return std::unexpected(ok.error());
  if (mesh.faces.empty()) return part::SupportSet{};
  // The factor is pi / 180. The sign is turned because undersides have normals with a negative z.
  const float t = -static_cast<float>(orient::sin_cos(static_cast<double>(p.overhang_deg) * 0.017453292519943295).second);
  const auto minima = isl::material_minima(mesh);
  std::vector<Vec3f> lows;
  for (uint32_t v : minima) lows.push_back(mesh.vertices[v]);
  std::stable_sort(lows.begin(), lows.end(), xyz_less);
  const float w = std::isnan(p.spacing_mm) ? 0.5f : std::max(p.spacing_mm, 0.5f);
  const auto samples = overhang_samples(mesh, fitting, t, 0.5f * w);
  std::vector<Vec3f> cands;
  std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<Vec3f>> cells;
  auto key = [&](const Vec3f& q) { return std::tuple{cell_of(q[0], w), cell_of(q[1], w), cell_of(q[2], w)}; };
  // Low vertices become candidates however close they are to each other; only the samples below
  // are thinned.
  for (const auto& q : lows) {
    cells[key(q)].push_back(q);
    cands.push_back(q);
  }
  const float w2 = w * w;
  for (const auto& s : samples) {
    const auto [cx, cy, cz] = key(s);
    bool close = false;
    for (int64_t dx = -1; dx <= 1 && !close; ++dx)
      for (int64_t dy = -1; dy <= 1 && !close; ++dy)
        for (int64_t dz = -1; dz <= 1 && !close; ++dz) {
          // The sums are 64 bits wide because cell_of can return the ends of the int32 range,
          // where one step more would overflow. Cells are w wide, so a point closer than w is in
          // one of the 27 cells around s.
          const int64_t X = cx + dx, Y = cy + dy, Z = cz + dz;
          if (X < INT32_MIN || X > INT32_MAX || Y < INT32_MIN || Y > INT32_MAX || Z < INT32_MIN || Z > INT32_MAX)
            continue;
          auto it = cells.find({static_cast<int32_t>(X), static_cast<int32_t>(Y), static_cast<int32_t>(Z)});
          if (it == cells.end()) continue;
          for (const auto& q : it->second) {
            const float ex = s[0] - q[0], ey = s[1] - q[1], ez = s[2] - q[2];
            if (ex * ex + ey * ey + ez * ez < w2) {
              close = true;
              break;
            }
          }
        }
    if (close) continue;
    cells[{cx, cy, cz}].push_back(s);
    cands.push_back(s);
  }
  const Placer placer = Placer::make(mesh, fitting, p);
  const auto found = qv_jobs::par_map(cands.size(), 16, [&](size_t i) { return placer.contact(cands[i]); });
  std::vector<Vec3f> contacts;
  // contact may shift two candidates to almost the same spot. Of tips less than one tip diameter
  // apart the earlier stays, and low vertices come before samples.
  const float tip2 = p.tip_d_mm * p.tip_d_mm;
  for (const auto& c : found) {
    if (!c) continue;
    bool near = false;
    for (const auto& q : contacts) {
      const float ex = (*c)[0] - q[0], ey = (*c)[1] - q[1], ez = (*c)[2] - q[2];
      if (ex * ex + ey * ey + ez * ez < tip2) {
        near = true;
        break;
      }
    }
    if (!near) contacts.push_back(*c);
  }
  const auto touches = isl::vertex_touches(mesh, fitting);
  part::SupportSet set = support_set(contacts, p, placer);
  // New struts change what is held, so the search is repeated, with four passes as the limit. The
  // set built in the last pass is not searched again and may still leave islands, which
  // check_islands reports.
  for (int pass = 0; pass < 4; ++pass) {
    // meshes refers into set, so it is built afresh in each pass and must not be used once set is
    // assigned below.
    isl::MeshRefs meshes{std::cref(mesh), std::cref(set.raft)};
    for (const auto& m : set.strut_meshes) meshes.push_back(std::cref(m));
    const auto found_islands = isl::islands_in(meshes, p.layer_um, nullptr);
    if (found_islands.empty()) break;
    const auto holds = hold_islands(found_islands, mesh, minima, p, touches, placer);
    bool added = false;
    for (const auto& h : holds) {
      if (!h) continue;
      bool near = false;
      for (const auto& q : contacts) {
        const float ex = (*h)[0] - q[0], ey = (*h)[1] - q[1], ez = (*h)[2] - q[2];
        // This is 0.05 mm squared, far tighter than the tip diameter above: an island beside an
        // existing strut still gets its own contact, and only repeats are dropped.
        if (ex * ex + ey * ey + ez * ez < 0.0025000002f) {
          near = true;
          break;
        }
      }
      if (near) continue;
      contacts.push_back(*h);
      added = true;
    }
    // Without a new contact the next pass would see the same meshes and find the same islands.
    if (!added) break;
    set = support_set(contacts, p, placer);
  }
  return set;
}

// Stops at the first strut whose tip is within 0.3 mm of a fitting face; strut is its zero-based
// index in set.struts.
std::expected<void, SupportError> check_no_fitting_contact(const qv_mesh::TriMesh& mesh,
                                                           const std::vector<bool>& fitting,
                                                           const part::SupportSet& set) {
  std::vector<uint32_t> ff;
  const size_t n = std::min(fitting.size(), mesh.faces.size());
  for (size_t i = 0; i < n; ++i)
    if (fitting[i]) ff.push_back(static_cast<uint32_t>(i));
  if (ff.empty()) return {};
  const auto bvh = orient::raycast::Bvh::with_faces(mesh, ff);
  for (size_t i = 0; i < set.struts.size(); ++i)
    if (auto near = bvh.nearest(set.struts[i].tip, 0.3f)) {
      SupportError e;
      e.kind = SupportError::Kind::FittingContact;
      e.strut = i;
      e.distance_mm = near->distance;
      return std::unexpected(e);
    }
  return {};
}

std::expected<void, SupportError> check_islands(const qv_mesh::TriMesh& mesh, const part::SupportSet& set,
                                                uint32_t layer_um) {
  isl::MeshRefs meshes{std::cref(mesh)};
  if (!set.raft.faces.empty()) meshes.push_back(std::cref(set.raft));
  for (const auto& m : set.strut_meshes) meshes.push_back(std::cref(m));
  // Tested before islands_in, so an input over the budget ends in TooLarge and the search is not
  // started.
  if (!isl::within_budget(meshes, layer_um)) {
    SupportError e;
    e.kind = SupportError::Kind::TooLarge;
    return std::unexpected(e);
  }
  const auto found = isl::islands_in(meshes, layer_um, nullptr);
  if (found.empty()) return {};
  SupportError e;
  e.kind = SupportError::Kind::IslandUnsupported;
  e.count = found.size();
  // The details come from the first island. message calls it the lowest, which relies on the order
  // in which islands_in returns them.
  e.layer = found[0].layer;
  e.x_mm = found[0].centre_mm[0];
  e.y_mm = found[0].centre_mm[1];
  e.area_mm2 = found[0].area_mm2;
  return std::unexpected(e);
}

}  // namespace qv_print::support
