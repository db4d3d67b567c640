#pragma once
// Feature-preserving denoising: bilateral filtering of face normals, then
// vertex repositioning towards the filtered normals, every vertex kept within
// a set distance of its start. Results do not depend on the thread count.
#include <cstddef>
#include <utility>

#include "qv_geom/error.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::denoise {

// The caller sets every field.
struct DenoiseParams {
  size_t normal_iterations = 0;
  size_t vertex_iterations = 0;
  float sigma_normal = 0.0f;      // > 0
  float max_displacement = 0.0f;  // >= 0; 0 turns denoising off
};

// Changes the positions (and recomputes normals when present); returns the
// largest distance of a vertex from its start. On error the mesh is unchanged.
GeomResult<float> denoise(qv_mesh::TriMesh& mesh, const DenoiseParams& params);

inline constexpr size_t kSumChunk = 4096;

// Sum of the (value, count) pairs of item(i) over [0, count), in fixed chunks
// of 4096 added in chunk order: the same bits for any number of threads.
template <class F>
std::pair<double, size_t> sum_in_chunks(size_t count, F&& item) {
  using P = std::pair<double, size_t>;
  return qv_jobs::par_chunked_reduce<P>(
      count, kSumChunk, P{0.0, 0},
      [&](size_t b, size_t e) {
        P s{0.0, 0};
        for (size_t i = b; i < e; ++i) {
          const P x = item(i);
          s.first += x.first;
          s.second += x.second;
        }
        return s;
      },
      [](P a, P b) { return P{a.first + b.first, a.second + b.second}; });
}

}  // namespace qv_geom::denoise
