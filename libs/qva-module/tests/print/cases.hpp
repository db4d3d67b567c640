#pragma once
// Staged cases for the print tracking tests: the series length follows the
// last stage at which a tooth of the arch moves.
#include <algorithm>
#include <string>
#include <string_view>

#include "qv_case/case.hpp"
#include "qva_model/state.hpp"

namespace qva_print_test {

inline qv_case::Fdi fdi(uint8_t n) { return *qv_case::Fdi::try_from(n); }

// Tooth 11 moves at every stage up to `upper`, tooth 31 up to `lower`.
inline qva_model::AlignersState staged(uint32_t upper, uint32_t lower) {
  qva_model::AlignersState s;
  for (uint32_t k = 0; k <= std::max(upper, lower); ++k) {
    qva_model::Stage st;
    st.index = k;
    st.poses[fdi(11)] = qv_case::Pose::make({0.1 * std::min(k, upper), 0, 0}, {0, 0, 0, 1});
    st.poses[fdi(31)] = qv_case::Pose::make({0.1 * std::min(k, lower), 0, 0}, {0, 0, 0, 1});
    s.stages.push_back(st);
  }
  return s;
}

inline qv_case::CaseState with(const qva_model::AlignersState& s) {
  qv_case::CaseState c{qv_case::Case::make("P1")};
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(s));
  return c;
}

inline qva_model::PrintKey key(std::string_view t) { return *qva_model::PrintKey::from_str(t); }

}  // namespace qva_print_test
