/*
 * Builds a pair of arches in contact and simulates a scan of their bite from one side. make_pair
 * generates both arches, turns the upper one over and shifts it until molars and incisors fit the
 * lower one. make_bite takes such a pair, renders both meshes into one depth grid seen from the
 * cheek side, turns the grid into triangles, keeps the largest connected piece and moves it into a
 * random frame. Each result carries the pose that leads back to the pair's frame, so a caller can
 * compare an estimate with it.
 */
#include "qva_testkit/pair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "qva_algo/rotation.hpp"
#include "qva_algo/vec.hpp"

namespace qva_testkit {

using qva_algo::add;
using qva_algo::cross;
using qva_algo::dot;
using qva_algo::neg;
using qva_algo::norm;
using qva_algo::scale;
using qva_algo::sub;
using qva_algo::Vec3;
namespace demo = qva_algo::demo;
namespace rotation = qva_algo::rotation;
using qv_case::Pose;

// Moves a copy of the fixture rigidly; mesh, seeds and tooth frames must all receive the same pose
// or they would no longer agree. The stored normals are dropped because a rotation would leave
// them pointing the old way.
ArchFixture transformed(const ArchFixture& f, const Pose& pose) {
  ArchFixture out = f;
  for (auto& v : out.mesh.vertices) {
    const Vec3 p = pose.apply_point({v[0], v[1], v[2]});
    v = {float(p[0]), float(p[1]), float(p[2])};
  }
  out.mesh.normals.reset();
  for (auto& s : out.seeds) s.position = pose.apply_point(s.position);
  for (auto& [fdi, t] : out.teeth) {
    // The new pose multiplies from the left, so it acts after the frame's own pose.
    t.frame.pose = pose * t.frame.pose;
    t.malposition.position = pose.apply_point(t.malposition.position);
  }
  return out;
}

namespace {

// Compares only the last digit, so 16, 26, 36 and 46 all match position 6.
bool in_group(uint16_t label, std::initializer_list<unsigned> positions) {
  if (label == 0) return false;
  return std::find(positions.begin(), positions.end(), label % 10u) != positions.end();
}

// Highest crown point of the given tooth positions.
double top_of(const ArchFixture& f, std::initializer_list<unsigned> positions) {
  // Stays at minus infinity when no vertex carries a wanted label. The mesh must have vertex
  // labels, since they are read without a test.
  double z = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < f.mesh.vertices.size(); ++i)
    if (in_group((*f.mesh.vertex_labels)[i], positions)) z = std::max(z, double(f.mesh.vertices[i][2]));
  return z;
}

}  // namespace

std::expected<ArchPair, FixtureError> make_pair(const PairParams& params) {
  ArchParams lp;
  lp.arch = Arch::Lower;
  lp.seed = params.seed;
  lp.target_faces = params.target_faces;
  lp.malposition = params.malposition;
  ArchParams up = lp;
  up.arch = Arch::Upper;
  // A different seed for each arch, while the pair as a whole still follows from params.seed
  // alone.
  up.seed = params.seed + 1;
  auto lower = make_arch(lp);
  if (!lower) return std::unexpected(lower.error());
  auto upper = make_arch(up);
  if (!upper) return std::unexpected(upper.error());

  // Half a turn about y, then the molar cusps onto the lower ones.
  const Pose flip = Pose::make({0, 0, 0}, {0.0, 1.0, 0.0, 0.0});
  // The flip turns the upper height z into -z, so the two tops add up. With tops of 9 and 8, tz is
  // 17 and the upper cusps land at 17 - 8 = 9, level with the lower ones.
  const double tz = top_of(*lower, {6, 7}) + top_of(*upper, {6, 7});
  // The upper incisors' lingual side just in front of the lower incisors'
  // labial side, over the height where they overlap.
  const ArchFixture lifted = transformed(*upper, Pose::make({0, 0, tz}, {0, 0, 0, 1}) * flip);
  // Only upper incisor vertices below this height can meet the lower incisors, so the search for
  // upper_back is limited to them.
  const double lower_edge = top_of(*lower, {1, 2});
  double lower_front = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < lower->mesh.vertices.size(); ++i)
    if (in_group((*lower->mesh.vertex_labels)[i], {1, 2}))
      lower_front = std::max(lower_front, double(lower->mesh.vertices[i][1]));
  double upper_back = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < lifted.mesh.vertices.size(); ++i)
    if (in_group((*lifted.mesh.vertex_labels)[i], {1, 2}) && lifted.mesh.vertices[i][2] < lower_edge)
      upper_back = std::min(upper_back, double(lifted.mesh.vertices[i][1]));
  // Leaves a gap of 0.3: with lower_front 24.0 and upper_back 22.5, ty is 1.8 and the upper back
  // lands at 24.3. If the incisors do not overlap in height, upper_back is still infinite and no
  // shift is made.
  const double ty = std::isfinite(upper_back) ? lower_front - upper_back + 0.3 : 0.0;

  ArchPair out;
  // Composed anew from the unmoved arch, so the stored pose is the whole path from the upper
  // arch's own frame and the float vertices are rounded once.
  out.upper_to_pair = Pose::make({0, ty, tz}, {0, 0, 0, 1}) * flip;
  out.upper = transformed(*upper, out.upper_to_pair);
  out.lower = std::move(*lower);
  return out;
}

namespace {

// A parallel-projection window: u and w span the image and view is the depth axis. The half
// extents give 30 by 16, and kBack is the distance from the window centre to the plane where depth
// is zero.
struct Camera {
  Vec3 centre{}, u{}, w{}, view{};  // view: from the scanner towards the teeth
  static constexpr double kHalfU = 15.0, kHalfW = 8.0, kBack = 30.0;
};

}  // namespace

// Works in the pair's frame until the vertices are written; only then is the inverse of the random
// pose applied. The noise and the pose come from one stream of draws, so adding or reordering a
// draw changes the result for a given seed.
BiteScan make_bite(const ArchPair& pair, const BiteParams& params) {
  demo::SeededDraws draws(params.seed);
  const unsigned quadrant_l = params.right ? 4 : 3, quadrant_u = params.right ? 1 : 2;
  // The window: centred between the premolars of both arches, seen from
  // their buccal side.
  Vec3 c{0, 0, 0}, centroid{0, 0, 0};
  int nc = 0;
  for (const auto& s : pair.lower.seeds) {
    centroid = add(centroid, s.position);
    const unsigned q = s.fdi.get() / 10u, p = s.fdi.get() % 10u;
    if (q == quadrant_l && (p == 4 || p == 5)) {
      c = add(c, s.position);
      ++nc;
    }
  }
  for (const auto& s : pair.upper.seeds) {
    const unsigned q = s.fdi.get() / 10u, p = s.fdi.get() % 10u;
    if (q == quadrant_u && (p == 4 || p == 5)) {
      c = add(c, s.position);
      ++nc;
    }
  }
  // The centroid uses the whole lower arch, while c averages only the chosen premolars; the line
  // from one to the other points outwards. The lower bounds of 1 avoid a division by zero when
  // there are no seeds.
  centroid = scale(centroid, 1.0 / double(std::max<size_t>(1, pair.lower.seeds.size())));
  c = scale(c, 1.0 / double(std::max(1, nc)));
  // Height is dropped so that the viewing direction is horizontal and stays square to the vertical
  // image axis.
  Vec3 buccal{c[0] - centroid[0], c[1] - centroid[1], 0.0};
  buccal = scale(buccal, 1.0 / std::max(norm(buccal), 1e-9));
  Camera cam;
  cam.centre = c;
  cam.view = neg(buccal);
  cam.w = {0, 0, 1};
  // With this order u cross w equals buccal, which is what makes the winding of the grid triangles
  // below face the scanner.
  cam.u = cross(cam.w, buccal);

  const double h = std::clamp(params.spacing_mm, 0.05, 2.0);
  // The extra one counts nodes rather than cells: a spacing of 0.5 gives 61 by 33 nodes.
  const size_t nu = static_cast<size_t>(std::ceil(2 * Camera::kHalfU / h)) + 1;
  const size_t nw = static_cast<size_t>(std::ceil(2 * Camera::kHalfW / h)) + 1;
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity marks a node where no surface was seen.
  std::vector<double> depth(nu * nw, inf);
  const Vec3 eye = add(c, scale(buccal, Camera::kBack));
  auto rasterise = [&](const qv_mesh::TriMesh& m) {
    std::vector<std::array<double, 3>> q(m.vertices.size());
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      const Vec3 p = sub(Vec3{m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]}, eye);
      // The first two coordinates are in grid steps, so nodes sit at whole numbers; the third
      // remains a distance along the view.
      q[i] = {(dot(p, cam.u) + Camera::kHalfU) / h, (dot(p, cam.w) + Camera::kHalfW) / h, dot(p, cam.view)};
    }
    for (const auto& f : m.faces) {
      const auto &a = q[f[0]], &b = q[f[1]], &d = q[f[2]];
      const double lo_u = std::min({a[0], b[0], d[0]}), hi_u = std::max({a[0], b[0], d[0]});
      const double lo_w = std::min({a[1], b[1], d[1]}), hi_w = std::max({a[1], b[1], d[1]});
      // Besides saving work, this guarantees hi_u and hi_w are not negative, so the casts to
      // size_t below are well defined.
      if (hi_u < 0 || hi_w < 0 || lo_u > double(nu - 1) || lo_w > double(nw - 1)) continue;
      const double area = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
      // A triangle seen edge-on has no area in the image and would divide by zero.
      if (std::fabs(area) < 1e-12) continue;
      const size_t i0 = static_cast<size_t>(std::max(0.0, std::ceil(lo_u)));
      const size_t i1 = static_cast<size_t>(std::min(double(nu - 1), std::floor(hi_u)));
      const size_t j0 = static_cast<size_t>(std::max(0.0, std::ceil(lo_w)));
      const size_t j1 = static_cast<size_t>(std::min(double(nw - 1), std::floor(hi_w)));
      for (size_t j = j0; j <= j1; ++j)
        for (size_t i = i0; i <= i1; ++i) {
          const double x = double(i), y = double(j);
          // Dividing by the signed area makes the weights positive inside for either winding. For
          // corners (0,0), (4,0), (0,4) and node (1,1), l1 and l2 are 0.25 and l0 is 0.5; corner
          // depths 30, 32, 34 then give 31.5.
          const double l1 = ((d[0] - x) * (a[1] - y) - (d[1] - y) * (a[0] - x)) / area;
          const double l2 = ((a[0] - x) * (b[1] - y) - (a[1] - y) * (b[0] - x)) / area;
          const double l0 = 1.0 - l1 - l2;
          if (l0 < 0 || l1 < 0 || l2 < 0) continue;
          const double z = l0 * a[2] + l1 * b[2] + l2 * d[2];
          double& slot = depth[j * nu + i];
          // Keeps the nearest surface in front of the eye. Both arches share the grid, so one can
          // hide the other.
          if (z > 0 && z < slot) slot = z;
        }
    }
  };
  rasterise(pair.lower.mesh);
  rasterise(pair.upper.mesh);

  // Cells whose four corners were seen and lie within a step of each other.
  constexpr double kStep = 3.0;
  // Holds UINT32_MAX for unused nodes, 0 as a mark for nodes of the kept piece, and finally the
  // vertex index.
  std::vector<uint32_t> id(nu * nw, UINT32_MAX);
  std::vector<qv_mesh::Face> faces;
  for (size_t j = 0; j + 1 < nw; ++j)
    for (size_t i = 0; i + 1 < nu; ++i) {
      const size_t a = j * nu + i, b = a + 1, cc = a + nu + 1, d = a + nu;
      const double za = depth[a], zb = depth[b], zc = depth[cc], zd = depth[d];
      if (!std::isfinite(za) || !std::isfinite(zb) || !std::isfinite(zc) || !std::isfinite(zd)) continue;
      // A larger jump means a near surface ends in front of a farther one; joining them would
      // invent a wall.
      if (std::max({za, zb, zc, zd}) - std::min({za, zb, zc, zd}) > kStep) continue;
      // Wound to face the scanner (normal along -view).
      faces.push_back({uint32_t(a), uint32_t(b), uint32_t(cc)});
      faces.push_back({uint32_t(a), uint32_t(cc), uint32_t(d)});
    }

  // The largest piece joined through shared edges.
  std::vector<uint32_t> parent(faces.size());
  for (uint32_t k = 0; k < faces.size(); ++k) parent[k] = k;
  auto find = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  {
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> edges;
    for (uint32_t k = 0; k < faces.size(); ++k)
      for (int e = 0; e < 3; ++e) {
        const uint32_t p = faces[k][e], q = faces[k][(e + 1) % 3];
        edges.push_back({{std::min(p, q), std::max(p, q)}, k});
      }
    std::sort(edges.begin(), edges.end());
    // Comparing with the previous entry is enough, since equal edges are adjacent after sorting
    // and the joins chain along the run.
    for (size_t k = 1; k < edges.size(); ++k)
      if (edges[k].first == edges[k - 1].first) parent[find(edges[k].second)] = find(edges[k - 1].second);
  }
  std::vector<uint32_t> size(faces.size(), 0);
  uint32_t best = 0;
  // Sizes grow as the faces are counted, and a tie goes to the smaller root, so the choice is
  // repeatable. With no faces the loop does not run and the scan comes out empty.
  for (uint32_t k = 0; k < faces.size(); ++k)
    if (++size[find(k)] > size[best] || (size[find(k)] == size[best] && find(k) < best)) best = find(k);

  // The truth: a scanner pose a few tens of degrees and millimetres away.
  const double kDeg = std::numbers::pi / 180.0;
  // Braced initialisers are evaluated left to right, which fixes the order of the draws.
  Vec3 axis{draws.normal(), draws.normal(), draws.normal()};
  axis = scale(axis, 1.0 / std::max(norm(axis), 1e-9));
  const double angle = (15.0 + 25.0 * draws.uniform()) * kDeg;
  const Vec3 shift{40.0 * draws.uniform() - 20.0, 40.0 * draws.uniform() - 20.0, 40.0 * draws.uniform() - 20.0};
  BiteScan out;
  out.to_pair = Pose::make(shift, rotation::from_rotvec(scale(axis, angle)));
  const Pose to_bite = out.to_pair.inverse();

  std::vector<qv_mesh::Vec3f> vertices;
  for (uint32_t k = 0; k < faces.size(); ++k)
    if (find(k) == best)
      for (uint32_t v : faces[k])
        if (id[v] == UINT32_MAX) id[v] = 0;
  for (size_t v = 0; v < id.size(); ++v) {
    if (id[v] == UINT32_MAX) continue;
    // Undoes the node numbering j * nu + i: with nu = 61, node 130 is i = 8, j = 2.
    const size_t i = v % nu, j = v / nu;
    // Noise moves a point only along the viewing ray. The draw is made even when noise_mm is zero.
    const double d = depth[v] + params.noise_mm * draws.normal();
    const Vec3 p = add(add(eye, scale(cam.view, d)),
                       add(scale(cam.u, double(i) * h - Camera::kHalfU), scale(cam.w, double(j) * h - Camera::kHalfW)));
    const Vec3 b = to_bite.apply_point(p);
    // Replaces the mark with the final index, which must be done for all nodes before the faces
    // are renumbered below.
    id[v] = static_cast<uint32_t>(vertices.size());
    vertices.push_back({float(b[0]), float(b[1]), float(b[2])});
  }
  std::vector<qv_mesh::Face> kept;
  for (uint32_t k = 0; k < faces.size(); ++k)
    if (find(k) == best) kept.push_back({id[faces[k][0]], id[faces[k][1]], id[faces[k][2]]});
  out.mesh = qv_mesh::TriMesh(std::move(vertices), std::move(kept));
  return out;
}

}  // namespace qva_testkit
