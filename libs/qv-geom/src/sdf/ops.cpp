/*
 * Combines and reshapes signed distance grids, in which negative values lie inside the solid and
 * values are clamped to a band on either side of the surface. Space is cut into blocks of 512
 * values; a coordinate without a block is either a tile, wholly inside, or empty space. Each
 * operation computes the new values block by block, in parallel, and sorts every result into a
 * kept block, a tile or nothing. From these it builds a fresh Store, which replaces the old one
 * only when complete, because the kernels read the old one throughout. Arguments are checked
 * before a grid is changed.
 */
#include "qv_geom/sdf/ops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "common.hpp"
#include "qv_jobs/parallel.hpp"

namespace qv_geom::sdf {

using detail::clamp_band;
using detail::fmax2;
using detail::fmin2;
using detail::num;

namespace ops {

namespace {

// The sharp kinds are plain minimum and maximum, and subtraction is intersection with b negated.
// The smooth kinds add a fillet where both distances differ by less than r: h runs from 0 at a
// difference of r to 1 where they are equal. With a = b = 1 and r = 2, h is 1 and the smooth union
// gives 1 - 0.5 = 0.5.
template <CsgOp::Kind K>
inline float csg_kernel(float a, float b, float r) {
  if constexpr (K == CsgOp::Union) {
    return fmin2(a, b);
  } else if constexpr (K == CsgOp::Intersect) {
    return fmax2(a, b);
  } else if constexpr (K == CsgOp::Subtract) {
    return fmax2(a, -b);
  } else if constexpr (K == CsgOp::SmoothUnion) {
    // A zero radius must leave before the division by r; the negated test also sends a NaN radius
    // this way.
    if (!(r > 0.0f)) return fmin2(a, b);
    const float h = fmax2(r - std::fabs(a - b), 0.0f) / r;
    return fmin2(a, b) - h * h * r * 0.25f;
  } else if constexpr (K == CsgOp::SmoothIntersect) {
    if (!(r > 0.0f)) return fmax2(a, b);
    const float h = fmax2(r - std::fabs(a - b), 0.0f) / r;
    return fmax2(a, b) + h * h * r * 0.25f;
  } else {
    if (!(r > 0.0f)) return fmax2(a, -b);
    // The second operand is -b, so the difference a - (-b) becomes a + b.
    const float h = fmax2(r - std::fabs(a + b), 0.0f) / r;
    return fmax2(a, -b) + h * h * r * 0.25f;
  }
}

#if defined(__SSE2__)
// Four-lane forms of fmin2, fmax2 and clamp_band, bit for bit the same.
inline __m128 select4(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128 fmin2_4(__m128 a, __m128 b) {
  // A NaN in a fails the comparison, so b is taken; the next line handles a NaN in b. One NaN
  // operand therefore gives way to the other.
  __m128 r = select4(_mm_cmplt_ps(a, b), a, b);
  r = select4(_mm_cmpunord_ps(b, b), a, r);
  // Equal lanes have the same bits except for zeros of opposite sign; the OR makes those -0, while
  // fmax2_4 uses AND to get +0.
  return select4(_mm_cmpeq_ps(a, b), _mm_or_ps(a, b), r);
}
inline __m128 fmax2_4(__m128 a, __m128 b) {
  __m128 r = select4(_mm_cmpgt_ps(a, b), a, b);
  r = select4(_mm_cmpunord_ps(b, b), a, r);
  return select4(_mm_cmpeq_ps(a, b), _mm_and_ps(a, b), r);
}
inline __m128 clamp_band4(__m128 v, __m128 band, __m128 neg_band) {
  // A NaN has to be passed through by hand: the maximum and minimum would drop it and return the
  // negative band.
  return select4(_mm_cmpunord_ps(v, v), v, fmin2_4(band, fmax2_4(neg_band, v)));
}
// Four values of a union, intersection or subtraction at s; a missing
// operand reads its default.
template <CsgOp::Kind K>
inline __m128 combine4(const float* va, __m128 da4, const float* vb, __m128 db4, int s) {
  const __m128 a = va ? _mm_loadu_ps(va + s) : da4;
  const __m128 b = vb ? _mm_loadu_ps(vb + s) : db4;
  // Subtraction negates b by flipping its sign bit, which is what the XOR with -0 does.
  if constexpr (K == CsgOp::Union) return fmin2_4(a, b);
  else if constexpr (K == CsgOp::Intersect) return fmax2_4(a, b);
  else return fmax2_4(a, _mm_xor_ps(b, _mm_set1_ps(-0.0f)));
}
#endif

// Clamps 512 values in place and classifies them as classify_block does.
Combined::Kind classify_in_place(float* v, float band) {
  bool any = false;
#if defined(__SSE2__)
  const __m128 b4 = _mm_set1_ps(band), nb4 = _mm_set1_ps(-band);
  // Masking with this clears the sign bit and so gives the absolute value of each lane.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 inside_band = _mm_setzero_ps();
  for (int s = 0; s < 512; s += 4) {
    const __m128 x = clamp_band4(_mm_loadu_ps(v + s), b4, nb4);
    _mm_storeu_ps(v + s, x);
    // A NaN fails this comparison and so never counts as inside the band.
    inside_band = _mm_or_ps(inside_band, _mm_cmplt_ps(_mm_and_ps(x, magnitude), b4));
  }
  any = _mm_movemask_ps(inside_band) != 0;
#else
  for (int s = 0; s < 512; ++s) {
    v[s] = clamp_band(v[s], band);
    any |= std::fabs(v[s]) < band;
  }
#endif
  if (any) return Combined::Block;
  // With no value inside the band, the sign of the first one decides for the whole block. The
  // comparison is strict, so a NaN there reads as Outside.
  return v[0] < 0.0f ? Combined::Inside : Combined::Outside;
}

// 512 combined and clamped values; a missing operand reads its default.
template <CsgOp::Kind K>
void combine_values(const float* va, float da, const float* vb, float db, float r, float band,
                    float* out) {
#if defined(__SSE2__)
  // The sharp kinds need no radius and have four-lane forms; the smooth kinds go on to the scalar
  // loop below.
  if constexpr (K == CsgOp::Union || K == CsgOp::Intersect || K == CsgOp::Subtract) {
    const __m128 b4 = _mm_set1_ps(band), nb4 = _mm_set1_ps(-band);
    const __m128 da4 = _mm_set1_ps(da), db4 = _mm_set1_ps(db);
    for (int s = 0; s < 512; s += 4) _mm_storeu_ps(out + s, clamp_band4(combine4<K>(va, da4, vb, db4, s), b4, nb4));
    return;
  }
#endif
  float fa[512], fb[512];
  // Spreading the default over a local array lets one loop serve present and missing operands
  // alike.
  if (!va) {
    std::fill(fa, fa + 512, da);
    va = fa;
  }
  if (!vb) {
    std::fill(fb, fb + 512, db);
    vb = fb;
  }
  for (int s = 0; s < 512; ++s) out[s] = clamp_band(csg_kernel<K>(va[s], vb[s], r), band);
}

// The kind classify_in_place would give the values combine_values writes,
// without writing them: the scan stops at the first voxel inside the band,
// which in a kept block usually comes early.
template <CsgOp::Kind K>
Combined::Kind combined_kind(const float* va, float da, const float* vb, float db, float r, float band) {
  // A missing operand whose default lies beyond the band on the absorbing
  // side decides every voxel: union with an interior tile, intersection or
  // subtraction with empty space.
  if (band > 0.0f) {
    // Band 4 and a missing operand at -4: the minimum is at most -4 everywhere, so every voxel
    // clamps to -4. The shortcut needs a positive band, since with a band of 0 the clamped values
    // are zeros, which classify as Outside.
    if constexpr (K == CsgOp::Union) {
      if ((!va && da <= -band) || (!vb && db <= -band)) return Combined::Inside;
    } else if constexpr (K == CsgOp::Intersect) {
      if ((!va && da >= band) || (!vb && db >= band)) return Combined::Outside;
    } else if constexpr (K == CsgOp::Subtract) {
      // The maximum of a and -b is at least the band if a is that large or if b is at or below the
      // negative band.
      if ((!va && da >= band) || (!vb && db <= -band)) return Combined::Outside;
    }
  }
#if defined(__SSE2__)
  if constexpr (K == CsgOp::Union || K == CsgOp::Intersect || K == CsgOp::Subtract) {
    const __m128 b4 = _mm_set1_ps(band), nb4 = _mm_set1_ps(-band);
    const __m128 da4 = _mm_set1_ps(da), db4 = _mm_set1_ps(db);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    auto in_band = [&](int s) {
      return _mm_cmplt_ps(_mm_and_ps(clamp_band4(combine4<K>(va, da4, vb, db4, s), b4, nb4), magnitude), b4);
    };
    // Sixteen values are tested per branch, so a hit is noticed at most a few lanes late and the
    // loop branches only 32 times for a full scan.
    for (int s = 0; s < 512; s += 16) {
      const __m128 m = _mm_or_ps(_mm_or_ps(in_band(s), in_band(s + 4)), _mm_or_ps(in_band(s + 8), in_band(s + 12)));
      if (_mm_movemask_ps(m) != 0) return Combined::Block;
    }
    // No voxel lies inside the band, so the sign of voxel 0 settles the kind, as in
    // classify_in_place. The scalar kernel gives the same bits as the lanes.
    const float first = clamp_band(csg_kernel<K>(va ? va[0] : da, vb ? vb[0] : db, r), band);
    return first < 0.0f ? Combined::Inside : Combined::Outside;
  }
#endif
  // For the smooth kinds, and for all kinds without SSE2, the values are really computed and then
  // thrown away. They arrive clamped, and clamping them again changes nothing.
  alignas(64) float scratch[512];
  combine_values<K>(va, da, vb, db, r, band, scratch);
  return classify_in_place(scratch, band);
}

// Turns the run-time kind into a template argument once per block, so the loops over voxels
// contain no switch.
Combined::Kind combined_kind_any(const CsgOp& op, const float* va, float da, const float* vb, float db,
                                 float band) {
  const float r = op.blend_radius();
  switch (op.kind) {
    case CsgOp::Union: return combined_kind<CsgOp::Union>(va, da, vb, db, r, band);
    case CsgOp::Intersect: return combined_kind<CsgOp::Intersect>(va, da, vb, db, r, band);
    case CsgOp::Subtract: return combined_kind<CsgOp::Subtract>(va, da, vb, db, r, band);
    case CsgOp::SmoothUnion: return combined_kind<CsgOp::SmoothUnion>(va, da, vb, db, r, band);
    case CsgOp::SmoothIntersect: return combined_kind<CsgOp::SmoothIntersect>(va, da, vb, db, r, band);
    case CsgOp::SmoothSubtract: return combined_kind<CsgOp::SmoothSubtract>(va, da, vb, db, r, band);
  }
  return Combined::Outside;
}

// Must pick the same kernel for each kind as combined_kind_any, because csg uses one to choose the
// kept blocks and the other to fill them.
void combine_any(const CsgOp& op, const float* va, float da, const float* vb, float db, float band,
                 float* out) {
  const float r = op.blend_radius();
  switch (op.kind) {
    case CsgOp::Union: return combine_values<CsgOp::Union>(va, da, vb, db, r, band, out);
    case CsgOp::Intersect: return combine_values<CsgOp::Intersect>(va, da, vb, db, r, band, out);
    case CsgOp::Subtract: return combine_values<CsgOp::Subtract>(va, da, vb, db, r, band, out);
    case CsgOp::SmoothUnion: return combine_values<CsgOp::SmoothUnion>(va, da, vb, db, r, band, out);
    case CsgOp::SmoothIntersect:
      return combine_values<CsgOp::SmoothIntersect>(va, da, vb, db, r, band, out);
    case CsgOp::SmoothSubtract:
      return combine_values<CsgOp::SmoothSubtract>(va, da, vb, db, r, band, out);
  }
}

}  // namespace

// Combines a single pair of values and, unlike the block forms, does not clamp the result. The
// grid operation uses it for tiles, where one value stands for the whole block.
float csg_value(const CsgOp& op, float a, float b) {
  const float r = op.blend_radius();
  switch (op.kind) {
    case CsgOp::Union: return csg_kernel<CsgOp::Union>(a, b, r);
    case CsgOp::Intersect: return csg_kernel<CsgOp::Intersect>(a, b, r);
    case CsgOp::Subtract: return csg_kernel<CsgOp::Subtract>(a, b, r);
    case CsgOp::SmoothUnion: return csg_kernel<CsgOp::SmoothUnion>(a, b, r);
    case CsgOp::SmoothIntersect: return csg_kernel<CsgOp::SmoothIntersect>(a, b, r);
    case CsgOp::SmoothSubtract: return csg_kernel<CsgOp::SmoothSubtract>(a, b, r);
  }
  return a;
}

namespace {

// Whether every block is in the key range and the keys strictly ascend.
bool ascending_keys(const std::vector<IVec3>& blocks) {
  for (size_t n = 0; n < blocks.size(); ++n) {
    if (!block_in_range(blocks[n])) return false;
    // The strict comparison also rejects duplicates, which the merge in csg would otherwise list
    // twice.
    if (n > 0 && !(pack(blocks[n - 1]) < pack(blocks[n]))) return false;
  }
  return true;
}

// The store of a block-wise operation, as store_from makes it from the
// outcomes of `kernel(i, out)` for the coordinates in order, followed by
// `tiles`. The kernel runs once per block into a buffer for all of them; the
// kept blocks are then gathered, unless every block was kept. Suits
// operations that keep nearly every block (shell, shift).
template <class Kernel>
Store blockwise_store(const std::vector<IVec3>& coords, float band, Kernel&& kernel,
                      std::vector<IVec3> tiles) {
  const size_t n = coords.size();
  Values computed(n * 512);
  // Each task writes only its own 512 values, so the shared buffer needs no locking. The kernel
  // may leave values unclamped, as classify_in_place clamps them.
  std::vector<Combined::Kind> kinds = qv_jobs::par_map(n, 16, [&](size_t i) {
    float* out = computed.data() + 512 * i;
    kernel(i, out);
    return classify_in_place(out, band);
  });
  std::vector<IVec3> blocks;
  // The position in coords of each kept block. If the middle one of three blocks is dropped,
  // source is {0, 2}, and the values of block 2 move to the second slot.
  std::vector<size_t> source;
  for (size_t i = 0; i < n; ++i) {
    if (kinds[i] == Combined::Block) {
      blocks.push_back(coords[i]);
      source.push_back(i);
    } else if (kinds[i] == Combined::Inside) {
      tiles.push_back(coords[i]);
    }
  }
  // With nothing dropped, the buffer already holds the values in block order and can be handed
  // over without a copy.
  if (blocks.size() == n) return Store(std::move(blocks), std::move(computed), tiles);
  Values values(blocks.size() * 512);
  qv_jobs::par_for(blocks.size(), 64, [&](size_t k) {
    std::copy_n(computed.data() + 512 * source[k], 512, values.data() + 512 * k);
  });
  return Store(std::move(blocks), std::move(values), tiles);
}

// The same store in two passes over the coordinates: `kind(i)` sorts the
// blocks into kept, inside and outside without storing values, then
// `kernel(i, out)` writes the clamped values of each kept block straight into
// its place. For operations that drop many blocks (CSG), where a buffer of
// all blocks cost fresh pages and a second copy of every kept block.
template <class Kind, class Kernel>
Store recomputed_store(const std::vector<IVec3>& coords, Kind&& kind, Kernel&& kernel, std::vector<IVec3> tiles) {
  const size_t n = coords.size();
  std::vector<Combined::Kind> kinds(n);
  // Both callbacks must work from the same unchanged inputs: the values written in the second pass
  // are not classified again, so a disagreement with this pass would go unnoticed.
  qv_jobs::par_for(n, 64, [&](size_t i) { kinds[i] = kind(i); });
  std::vector<IVec3> blocks;
  std::vector<size_t> source;
  for (size_t i = 0; i < n; ++i) {
    if (kinds[i] == Combined::Block) {
      blocks.push_back(coords[i]);
      source.push_back(i);
    } else if (kinds[i] == Combined::Inside) {
      tiles.push_back(coords[i]);
    }
  }
  Values values(blocks.size() * 512);
  qv_jobs::par_for(blocks.size(), 64, [&](size_t k) { kernel(source[k], values.data() + 512 * k); });
  return Store(std::move(blocks), std::move(values), tiles);
}

}  // namespace

// Owning counterpart of classify_in_place. Values are handed on only for a kept block; for the
// other kinds they are freed on return. The vector must not be empty, since its first element is
// read.
Combined classify_block(std::vector<float> values, float band) {
  bool any = false;
  for (float& v : values) {
    v = clamp_band(v, band);
    any |= std::fabs(v) < band;
  }
  Combined c;
  if (any) {
    c.kind = Combined::Block;
    c.values = std::move(values);
  } else {
    c.kind = values[0] < 0.0f ? Combined::Inside : Combined::Outside;
  }
  return c;
}

// Blocks are stored in the order of the outcomes, so a caller that wants ascending keys must sort
// first. Inside outcomes join the given tiles, and Outside ones leave no trace, because a missing
// block that is no tile reads as outside.
Store store_from(std::vector<Outcome> outcomes, std::vector<IVec3> tiles) {
  std::vector<IVec3> blocks;
  std::vector<size_t> source;  // outcome of each stored block
  for (size_t i = 0; i < outcomes.size(); ++i) {
    switch (outcomes[i].second.kind) {
      case Combined::Block:
        blocks.push_back(outcomes[i].first);
        source.push_back(i);
        break;
      case Combined::Inside: tiles.push_back(outcomes[i].first); break;
      case Combined::Outside: break;
    }
  }
  Values values(blocks.size() * 512);
  qv_jobs::par_for(blocks.size(), 64, [&](size_t n) {
    std::vector<float>& v = outcomes[source[n]].second.values;
    std::copy(v.begin(), v.end(), values.begin() + std::ptrdiff_t(512 * n));
    // Swapping with an empty vector releases the memory at once, so the outcomes shrink while the
    // store's buffer fills. Each outcome belongs to one task only.
    std::vector<float>().swap(v);
  });
  return Store(std::move(blocks), std::move(values), tiles);
}

void shift_to(SdfGrid& grid, float s, float band) {
  const float nb = std::isnan(grid.band) ? band : fmin2(band, grid.band);
  const Store& st = grid.store;
  Store next = blockwise_store(st.blocks, nb, [&](size_t n, float* out) {
    const float* src = st.block_values(uint32_t(n));
    for (int i = 0; i < 512; ++i) out[i] = src[i] - s;
  }, st.sorted_tiles());
  grid.store = std::move(next);
  grid.band = nb;
  grid.exact = false;
}

// Visits the voxels of stored blocks, not those of tiles. Within a block x runs fastest, then y,
// then z: s = 75 is 3 + 8 * 1 + 64 * 1, hence the local position (3, 1, 1).
void for_each_voxel(const Store& store, const std::function<void(const IVec3&, float)>& visitor) {
  for (size_t n = 0; n < store.blocks.size(); ++n) {
    const IVec3 b = store.blocks[n];
    const float* v = store.block_values(uint32_t(n));
    for (int s = 0; s < 512; ++s)
      visitor(IVec3{8 * b[0] + (s & 7), 8 * b[1] + ((s >> 3) & 7), 8 * b[2] + (s >> 6)}, v[s]);
  }
}

// Counts over the stored values alone, since tiles hold none. Values clamped to exactly the band
// and NaNs fail the strict comparison.
size_t band_voxels(const SdfGrid& grid) {
  const float band = grid.band;
  const Values& v = grid.store.values;
  return qv_jobs::par_chunked_sum<size_t>(v.size(), 1 << 16,
                                          [&](size_t i) { return size_t(std::fabs(v[i]) < band); });
}

}  // namespace ops

size_t SdfGrid::band_voxel_count() const { return ops::band_voxels(*this); }

// Lists the blocks of both operands, combines them voxel by voxel, then treats the tiles that have
// no block in either. This grid is left untouched on error, and is overwritten only after both
// operands have been read for the last time.
GeomResult<void> SdfGrid::csg(const SdfGrid& other, CsgOp op) {
  using namespace ops;
  const SdfGrid& a = *this;
  const SdfGrid& b = other;
  // Voxels are paired by index without resampling, so the lattices must match exactly. The negated
  // comparisons also reject NaN.
  if (!(a.voxel_size == b.voxel_size) || !(a.origin[0] == b.origin[0]) ||
      !(a.origin[1] == b.origin[1]) || !(a.origin[2] == b.origin[2]))
    return std::unexpected(GeomError::invalid("CSG operands must share voxel size and origin"));
  const float r = op.blend_radius();
  if (!detail::finite_non_negative(r))
    return std::unexpected(GeomError::invalid(
        fmt::format("blend radius must be finite and not negative, got {}", num(r))));

  // The narrower band is used because the operand that has it knows no distances beyond it.
  const float band = fmin2(a.band, b.band);
  // The blocks of both in key order with their numbers in each (kMissing
  // where absent): merged directly when both lists are in ascending key
  // order, as the operations leave them; otherwise sorted and looked up.
  constexpr uint32_t kMissing = ~uint32_t{0};
  std::vector<IVec3> list;
  std::vector<std::array<uint32_t, 2>> at;
  if (ascending_keys(a.store.blocks) && ascending_keys(b.store.blocks)) {
    const auto& pa = a.store.blocks;
    const auto& pb = b.store.blocks;
    list.reserve(pa.size() + pb.size());
    at.reserve(pa.size() + pb.size());
    size_t i = 0, j = 0;
    while (i < pa.size() || j < pb.size()) {
      // An exhausted list yields kNoKey, which has to compare above every real key so that the
      // other list drains. Keys {2, 5} and {5, 7} merge to 2, 5, 7 with the number pairs (0,
      // missing), (1, 0) and (missing, 1).
      const uint64_t ki = i < pa.size() ? pack(pa[i]) : kNoKey;
      const uint64_t kj = j < pb.size() ? pack(pb[j]) : kNoKey;
      if (ki == kj) {
        list.push_back(pa[i]);
        at.push_back({uint32_t(i++), uint32_t(j++)});
      } else if (ki < kj) {
        list.push_back(pa[i]);
        at.push_back({uint32_t(i++), kMissing});
      } else {
        list.push_back(pb[j]);
        at.push_back({kMissing, uint32_t(j++)});
      }
    }
  } else {
    list.reserve(a.store.blocks.size() + b.store.blocks.size());
    list.insert(list.end(), a.store.blocks.begin(), a.store.blocks.end());
    list.insert(list.end(), b.store.blocks.begin(), b.store.blocks.end());
    sort_keys(list);
    at.resize(list.size());
    // Sorting loses which operand an entry came from and at which position, so both numbers are
    // looked up again.
    qv_jobs::par_for(list.size(), 1024, [&](size_t i) {
      const uint32_t* na = a.store.find(list[i]);
      const uint32_t* nb = b.store.find(list[i]);
      at[i] = {na ? *na : kMissing, nb ? *nb : kMissing};
    });
  }

  // The operands of block i; a missing one reads its default: minus the band inside a tile.
  struct Operands {
    const float* va;
    float da;
    const float* vb;
    float db;
  };
  // Each default uses the operand's own band, not the common one; the clamp to the common band
  // comes after combining.
  auto operands = [&](size_t i) {
    const IVec3 c = list[i];
    const auto [na, nb] = at[i];
    return Operands{na != kMissing ? a.store.block_values(na) : nullptr,
                    na == kMissing && a.store.is_tile(c) ? -a.band : a.band,
                    nb != kMissing ? b.store.block_values(nb) : nullptr,
                    nb == kMissing && b.store.is_tile(c) ? -b.band : b.band};
  };
  auto kind = [&](size_t i) {
    const Operands o = operands(i);
    return combined_kind_any(op, o.va, o.da, o.vb, o.db, band);
  };
  auto kernel = [&](size_t i, float* out) {
    const Operands o = operands(i);
    combine_any(op, o.va, o.da, o.vb, o.db, band, out);
  };

  // Tiles of either operand that stay inside: a's in its table order, then
  // b's that a lacks. The store takes tiles in any order, so they need no
  // sort, and this order is fixed by the operands alone.
  auto kept_tile = [&](uint64_t k) -> std::optional<IVec3> {
    // A key with a block in either operand is already in the list and gets its result there;
    // taking it here too would enter it twice.
    if (a.store.index.find(k) || b.store.index.find(k)) return std::nullopt;
    const float da = a.store.tiles.contains(k) ? -a.band : a.band;
    const float db = b.store.tiles.contains(k) ? -b.band : b.band;
    // Union of a tile at -4 with empty space at 4 gives -4 and stays; subtracting a tile from a
    // tile gives max(-4, 4) = 4 and drops out.
    if (csg_value(op, da, db) < 0.0f) return unpack(k);
    return std::nullopt;
  };
  const std::vector<uint64_t> ka = a.store.tiles.keys(), kb = b.store.tiles.keys();
  std::vector<IVec3> inherited =
      qv_jobs::par_filter_map(ka.size(), 1024, [&](size_t i) { return kept_tile(ka[i]); });
  {
    std::vector<IVec3> from_b = qv_jobs::par_filter_map(kb.size(), 1024, [&](size_t i) -> std::optional<IVec3> {
      // Tiles present in both operands were already handled in the pass over a's keys.
      if (a.store.tiles.contains(kb[i])) return std::nullopt;
      return kept_tile(kb[i]);
    });
    inherited.insert(inherited.end(), from_b.begin(), from_b.end());
  }
  store = recomputed_store(list, kind, kernel, std::move(inherited));
  this->band = band;
  // Minimum and maximum of two distances keep the sign right but need not equal the distance to
  // the combined surface.
  exact = false;
  return {};
}

// Keeps the region whose distance lies between lo and hi, as a new grid; this one is not changed.
GeomResult<SdfGrid> SdfGrid::shell(float lo, float hi) const {
  using namespace ops;
  // Both levels must stay one and a half voxels clear of the band, beyond which values are
  // clamped. With voxel size 1 and band 4, levels -1..2 need 3.5 and pass, while -1..3 need 4.5
  // and fail.
  const bool ok = std::isfinite(lo) && std::isfinite(hi) && lo < hi &&
                  !(1.5f * voxel_size + fmax2(hi, -lo) > band);
  if (!ok)
    return std::unexpected(
        GeomError::invalid(fmt::format("shell levels {}..{} must be ordered and inside the band {}",
                                       num(lo), num(hi), num(band))));
  const Store& st = store;
  const float bd = band;
  Store next = blockwise_store(st.blocks, bd, [&](size_t n, float* out) {
    const float* src = st.block_values(uint32_t(n));
    // Negative only between the levels. For -1..2, a value of 0.5 gives max(-1.5, -1.5) = -1.5,
    // and 3 gives max(1, -4) = 1. Old tiles lie deeper than lo and hence outside the shell, so
    // none are passed on.
    for (int i = 0; i < 512; ++i) out[i] = fmax2(src[i] - hi, lo - src[i]);
  }, {});
  SdfGrid out;
  out.voxel_size = voxel_size;
  out.origin = origin;
  out.band = band;
  out.store = std::move(next);
  out.exact = false;
  return out;
}

// Passing the grid's own band keeps its width unchanged.
GeomResult<void> SdfGrid::shift(float distance) {
  if (!std::isfinite(distance))
    return std::unexpected(
        GeomError::invalid(fmt::format("shift must be finite, got {}", num(distance))));
  ops::shift_to(*this, distance, band);
  return {};
}

// Extends the solid straight down to the floor: each voxel takes the smallest distance found at or
// above it in its vertical line, and is then cut off below the floor. Columns of blocks are
// independent of each other and run in parallel.
GeomResult<void> SdfGrid::sweep_down(float floor) {
  using namespace ops;
  if (!std::isfinite(floor))
    return std::unexpected(
        GeomError::invalid(fmt::format("sweep floor must be finite, got {}", num(floor))));
  // Tiles are sources as well, because a solid interior without blocks also casts material
  // downward.
  std::vector<IVec3> src = store.blocks;
  {
    std::vector<IVec3> t = store.sorted_tiles();
    src.insert(src.end(), t.begin(), t.end());
  }
  if (src.empty()) return {};
  // Groups the blocks by x and y, with the highest first in each column, so the first and last
  // entries give its top and lowest block.
  std::sort(src.begin(), src.end(), [](const IVec3& p, const IVec3& q) {
    if (p[0] != q[0]) return p[0] < q[0];
    if (p[1] != q[1]) return p[1] < q[1];
    return p[2] > q[2];
  });
  std::vector<std::pair<size_t, size_t>> columns;
  for (size_t i = 0; i < src.size();) {
    size_t j = i + 1;
    while (j < src.size() && src[j][0] == src[i][0] && src[j][1] == src[i][1]) ++j;
    // Half-open range of one column in src.
    columns.emplace_back(i, j);
    i = j;
  }
  // Goes one band below the floor, since values there can still lie inside the band. The lower
  // limit keeps floor_block at or above -1048574.
  int32_t floor_voxel = detail::sat_i32(std::floor(((floor - band) - origin[2]) / voxel_size));
  floor_voxel = std::max(floor_voxel, int32_t(-8388592));
  // The shift rounds towards minus infinity, as block coordinates need: voxel -9 is in block -2,
  // where division would give -1.
  const int32_t floor_block = floor_voxel >> 3;

  const Store& st = store;
  const float bd = band;
  std::vector<Outcome> outcomes =
      qv_jobs::par_flat_map<Outcome>(columns.size(), 1, [&](size_t c, std::vector<Outcome>& out) {
        const auto [first, last] = columns[c];
        const int32_t bx = src[first][0], by = src[first][1];
        const int32_t top = src[first][2], lowest = src[last - 1][2];
        if (top < floor_block) return;
        // Running minimum for each of the 64 vertical lines, carried from block to block. This is
        // why a column must be walked from the top down within one task.
        float run[64];
        std::fill(run, run + 64, detail::kInf);
        for (int32_t bz = top; bz >= floor_block; --bz) {
          // Below the lowest source only empty space follows, so if no line has come within the
          // band, every further block would be Outside. Higher up the walk must go on, as a gap
          // may have another source beneath it.
          if (bz < lowest) {
            bool all_far = true;
            for (float m : run) all_far &= m >= bd;
            if (all_far) break;
          }
          const IVec3 blk{bx, by, bz};
          const uint32_t* n = st.find(blk);
          const float* vals = n ? st.block_values(*n) : nullptr;
          const float constant = st.is_tile(blk) ? -bd : bd;
          std::vector<float> v(512);
          for (int z = 7; z >= 0; --z) {
            const float h = float(z + 8 * bz) * voxel_size + origin[2];
            // Positive below the floor, so the maximum cuts the solid there. With the floor at 0
            // and a running minimum of -4, height 2 gives max(-4, -2) = -2 and height -1 gives
            // max(-4, 1) = 1.
            const float p = floor - h;
            for (int j = 0; j < 64; ++j) {
              const float s = vals ? vals[j + 64 * z] : constant;
              // A NaN voxel is skipped and the minimum from above stays in force.
              if (!std::isnan(s)) run[j] = fmin2(run[j], s);
              v[j + 64 * z] = clamp_band(fmax2(run[j], p), bd);
            }
          }
          out.emplace_back(blk, classify_block(std::move(v), bd));
        }
      });
  // Columns deliver their blocks from the top down, not in key order. Sorting restores the
  // ascending order that lets csg merge block lists directly.
  std::sort(outcomes.begin(), outcomes.end(),
            [](const Outcome& p, const Outcome& q) { return pack(p.first) < pack(q.first); });
  // No old tiles are passed on: they were sources of the sweep, and blocks that are still wholly
  // inside come back as Inside outcomes.
  store = store_from(std::move(outcomes), {});
  exact = false;
  return {};
}

}  // namespace qv_geom::sdf
