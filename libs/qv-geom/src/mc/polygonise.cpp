// Polygoniser of sparse block grids. Each cell's polygons are assembled from
// contour segments on its six faces (ambiguous faces decided by the
// asymptotic decider at level zero) and fanned from a corner whose diagonals
// avoid the cube faces, or around an added centroid.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/mc.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::mc {
namespace {

// Corner c of a cell sits at x = c & 1, y = (c >> 1) & 1, z = c >> 2, and edge e runs from
// kEdgeStart[e] along kEdgeAxis[e]. Edge 5 starts at corner 1 along y, so it ends at corner 3.
constexpr int kEdgeStart[12] = {0, 2, 4, 6, 0, 1, 4, 5, 0, 1, 2, 3};
constexpr int kEdgeAxis[12] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
// Bit f is set when the edge lies on face f, ordered x low, x high, y low, y high, z low, z high.
// Edge 0 lies on y low and z low: 4 + 16 = 0x14.
constexpr uint8_t kEdgeFaces[12] = {0x14, 0x18, 0x24, 0x28, 0x11, 0x12, 0x21, 0x22, 0x05, 0x06, 0x09, 0x0A};
// Corners run counter-clockwise seen from outside the cell, and kFaceEdges[f][k] joins corners k
// and k + 1. Two faces thus pass their common edge in opposite directions, which the loop tracing
// relies on.
constexpr int kFaceCorners[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
constexpr int kFaceEdges[6][4] = {{8, 6, 10, 4}, {5, 11, 7, 9}, {0, 9, 2, 8}, {10, 3, 11, 1}, {4, 1, 5, 0}, {2, 7, 3, 6}};

inline int gidx(int x, int y, int z) { return x + 9 * y + 81 * z; }

struct Corner {
  uint64_t key;
  Vec3f local;  // position in cell units
  int edge;
};

}  // namespace

BlockOut polygonise(const BlockGrid& grid, size_t pos) {
  BlockOut out;
  const Vec3i K = grid.keys[pos];
  float G[729];
  std::fill(std::begin(G), std::end(G), std::numeric_limits<float>::quiet_NaN());
  // The ninth layer lets the last cells reach into the next blocks: a neighbour at dx = 1 supplies
  // just its x = 0 samples, stored at x = 8. An absent block leaves NaN, and cells touching it are
  // skipped.
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        auto p = grid.index->find({K[0] + dx, K[1] + dy, K[2] + dz});
        if (!p) continue;
        const Samples& s = grid.samples[*p];
        const int nz = dz ? 1 : 8, ny = dy ? 1 : 8, nx = dx ? 1 : 8;
        for (int z = 0; z < nz; ++z)
          for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) G[gidx(x + 8 * dx, y + 8 * dy, z + 8 * dz)] = s[x + 8 * y + 64 * z];
      }
  bool neg = false, pos_ = false;
  // NaN fails both comparisons and counts for neither sign; zero belongs to the positive side here
  // and in the later sign tests.
  for (float v : G) {
    if (v < 0.0f) neg = true;
    else if (v >= 0.0f) pos_ = true;
  }
  if (!neg || !pos_) return out;

  const float vox = grid.voxel;
  const Vec3f org = grid.origin;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        float v[8];
        bool finite = true;
        int cases = 0;
        for (int c = 0; c < 8; ++c) {
          v[c] = G[gidx(x + (c & 1), y + ((c >> 1) & 1), z + ((c >> 2) & 1))];
          if (!std::isfinite(v[c])) finite = false;
          if (v[c] < 0.0f) cases |= 1 << c;
        }
        if (!finite || cases == 0 || cases == 255) continue;
        bool jump = false;
        for (int e = 0; e < 12 && !jump; ++e) {
          const int a = kEdgeStart[e], b = a + (1 << kEdgeAxis[e]);
          if ((v[a] < 0.0f) != (v[b] < 0.0f) && std::fabs(v[a] - v[b]) > grid.max_jump) jump = true;
        }
        if (jump) continue;

        // next[e] is the crossed edge that follows e round the contour. A crossed edge starts a
        // segment on one of its two faces and ends one on the other, so the loops close.
        int next[12];
        std::fill(std::begin(next), std::end(next), -1);
        for (int f = 0; f < 6; ++f) {
          const int* fc = kFaceCorners[f];
          const int* fe = kFaceEdges[f];
          int entries[2], ne = 0, exit_edge = -1;
          for (int k = 0; k < 4; ++k) {
            const bool n0 = v[fc[k]] < 0.0f, n1 = v[fc[(k + 1) & 3]] < 0.0f;
            if (n0 && !n1 && ne < 2) entries[ne++] = k;
            if (!n0 && n1) exit_edge = fe[k];
          }
          if (ne == 1) {
            next[fe[entries[0]]] = exit_edge;
          } else if (ne == 2) {
            // Negatives -1, -1 against positives 0.5, 0.5 give 1 > 0.25, so shift 1 cuts off each
            // positive corner and joins the negatives; shift 3 cuts off each negative corner. The
            // adjoining cell compares the same four values, so both sides of the face agree.
            float pn = 1.0f, pp = 1.0f;
            for (int k = 0; k < 4; ++k) (v[fc[k]] < 0.0f ? pn : pp) *= v[fc[k]];
            const int shift = pn > pp ? 1 : 3;
            for (int j = 0; j < 2; ++j) next[fe[entries[j]]] = fe[(entries[j] + shift) & 3];
          }
        }

        const Vec3i g{8 * K[0] + x, 8 * K[1] + y, 8 * K[2] + z};
        const Vec3f gf{float(g[0]), float(g[1]), float(g[2])};
        auto world = [&](const Vec3f& l) {
          return Vec3f{(l[0] + gf[0]) * vox + org[0], (l[1] + gf[1]) * vox + org[1], (l[2] + gf[2]) * vox + org[2]};
        };
        bool used[12] = {};
        Corner poly[12];
        for (int s = 0; s < 12; ++s) {
          if (next[s] < 0 || used[s]) continue;
          int n = 0;
          for (int e = s; e >= 0 && !used[e] && n < 12; e = next[e]) {
            used[e] = true;
            const int a = kEdgeStart[e], ax = kEdgeAxis[e], b = a + (1 << ax);
            // The signs differ, so the divisor is not zero; values -1 and 3 give t = 0.25.
            // Clamping keeps points of different edges from meeting at a corner whose sample is
            // exactly zero.
            const float t = std::clamp(v[a] / (v[a] - v[b]), 0.001f, 0.999f);
            Vec3f l{float(a & 1), float((a >> 1) & 1), float((a >> 2) & 1)};
            l[ax] += t;
            // The key is built from grid-wide coordinates, so cells and blocks sharing this edge
            // produce the same key and extract can weld their copies.
            const uint64_t key = edge_key(g[0] + (a & 1), g[1] + ((a >> 1) & 1), g[2] + ((a >> 2) & 1), uint32_t(ax));
            poly[n++] = {key, l, e};
            out.edge_verts.emplace_back(key, world(l));
          }
          // A diagonal between two points on one face would lie in that face, where the
          // neighbouring cell could create the same edge.
          auto share = [&](int i, int j) { return (kEdgeFaces[poly[i].edge] & kEdgeFaces[poly[j].edge]) != 0; };
          auto d2 = [&](int i, int j) {
            float s2 = 0.0f;
            for (int c = 0; c < 3; ++c) {
              const float d = poly[i].local[c] - poly[j].local[c];
              s2 += d * d;
            }
            return s2;
          };
          int apex = -1;
          if (n == 3) {
            apex = 0;
          } else if (n == 4) {
            const bool u02 = !share(0, 2), u13 = !share(1, 3);
            if (u02 && u13) apex = d2(0, 2) > d2(1, 3) ? 1 : 0;
            else if (u02) apex = 0;
            else if (u13) apex = 1;
          } else if (n >= 5) {
            for (int a = 0; a < n && apex < 0; ++a) {
              bool ok = true;
              for (int m = 2; m <= n - 2 && ok; ++m) ok = !share(a, (a + m) % n);
              if (ok) apex = a;
            }
          }
          if (n < 3) continue;
          if (apex >= 0) {
            // The last two corners are swapped against loop order so that triangles face the
            // positive side of the field.
            for (int k = 1; k <= n - 2; ++k)
              out.tris.push_back({poly[apex].key, poly[(apex + k + 1) % n].key, poly[(apex + k) % n].key});
          } else {
            Vec3f c{0, 0, 0};
            for (int i = 0; i < n; ++i)
              for (int a = 0; a < 3; ++a) c[a] += poly[i].local[a];
            for (int a = 0; a < 3; ++a) c[a] /= float(n);
            // The flag marks an index into local_verts instead of an edge key; the centroid
            // belongs to this cell alone and needs no welding.
            const uint64_t ref = kLocalRef | uint64_t(out.local_verts.size());
            out.local_verts.push_back(world(c));
            for (int k = 0; k + 1 < n; ++k) out.tris.push_back({ref, poly[k + 1].key, poly[k].key});
            out.tris.push_back({ref, poly[0].key, poly[n - 1].key});
          }
        }
      }
  return out;
}

std::pair<std::vector<Vec3f>, std::vector<qv_mesh::Face>> extract(const BlockGrid& grid) {
  std::pair<std::vector<Vec3f>, std::vector<qv_mesh::Face>> res;
  if (grid.keys.empty()) return res;
  std::vector<BlockOut> outs = qv_jobs::par_map(grid.keys.size(), 1, [&](size_t i) { return polygonise(grid, i); });
  auto& verts = res.first;
  auto& faces = res.second;
  size_t nv = 0, nf = 0;
  for (auto& o : outs) {
    nv += o.edge_verts.size() / 3 + o.local_verts.size();
    nf += o.tris.size();
  }
  verts.reserve(nv);
  faces.reserve(nf);
  FlatIndex<uint64_t> weld;
  weld.reserve(nv);
  for (auto& o : outs) {
    for (auto& [key, p] : o.edge_verts) {
      // Getting the proposed index back means the key is new; otherwise an earlier copy of the
      // vertex is kept and this one dropped.
      const uint32_t next = uint32_t(verts.size());
      if (weld.insert(key, next) == next) verts.push_back(p);
    }
    // Taken after the edge vertices are welded and before the centroids are appended, so base + i
    // addresses centroid i of this block.
    const uint32_t base = uint32_t(verts.size());
    verts.insert(verts.end(), o.local_verts.begin(), o.local_verts.end());
    for (auto& t : o.tris) {
      qv_mesh::Face f;
      for (int c = 0; c < 3; ++c)
        f[c] = (t[c] & kLocalRef) ? base + uint32_t(t[c] & ~kLocalRef) : *weld.find(t[c]);
      faces.push_back(f);
    }
    // Frees the block's buffers once merged, which limits peak memory.
    o = BlockOut{};
  }
  return res;
}

// Orders by z, then y, then x, so (5,0,0) comes before (0,1,0), and that before (0,0,1).
void sort_keys(std::span<Vec3i> keys) {
  std::sort(keys.begin(), keys.end(), [](const Vec3i& a, const Vec3i& b) {
    if (a[2] != b[2]) return a[2] < b[2];
    if (a[1] != b[1]) return a[1] < b[1];
    return a[0] < b[0];
  });
}

}  // namespace qv_geom::mc
