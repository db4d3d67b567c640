#pragma once
// Helpers the bite registration passes share.
#include "qv_jobs/jobs.hpp"
#include "qva_algo/evidence.hpp"

namespace qva_algo::bite::detail {

inline bool cancelled(const qv_jobs::CancelToken* c) { return c && c->is_cancelled(); }
inline double param_or(const char* key, double fallback) { return evidence::param_f64(key).value_or(fallback); }

}  // namespace qva_algo::bite::detail
