// What the decimator's eight-lane paths (AVX-512, chosen at run time) share:
// whether the processor has them, and the plain square root in them.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace qv_geom::qem {

inline bool avx512_usable() {
  static const bool usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return usable;
}

// The plain root through the masked form: GCC 12's own takes an undefined
// source it then warns about.
__attribute__((target("avx512f"))) inline __m512d sqrt512(__m512d x) {
  return _mm512_mask_sqrt_pd(x, __mmask8(0xff), x);
}

}  // namespace qv_geom::qem
#endif
