#pragma once
// FNV-1a over every field's bits of closest-point answers: old and new code
// must agree bit for bit, not only on the faces.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "qv_geom/bvh.hpp"

namespace bench_common {

constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

inline uint64_t hit_digest(uint64_t h, const std::optional<qv_geom::bvh::ClosestHit>& hit) {
  auto mix = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 0x100000001b3ull;
  };
  if (!hit) {
    mix(0xFFFFFFFFu);
    return h;
  }
  mix(hit->tri);
  for (float f : hit->point) mix(std::bit_cast<uint32_t>(f));
  mix(std::bit_cast<uint32_t>(hit->distance));
  for (float f : hit->bary) mix(std::bit_cast<uint32_t>(f));
  return h;
}

inline void set_digest(benchmark::State& state, uint64_t h) {
  char label[32];
  std::snprintf(label, sizeof label, "hits %016llx", static_cast<unsigned long long>(h));
  state.SetLabel(label);
}

}  // namespace bench_common
