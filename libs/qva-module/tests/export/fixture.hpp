#pragma once
// A small staged case of both arches for the export tests: the lower arch
// finishes one aligner before the upper, so it has passive aligners.
#include <cstdlib>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/print_case.hpp"

namespace export_fixture {

using qva_model::AlignersState;

inline const AlignersState& state_of(const qv_case::CaseState& c) {
  return *c.module_data<AlignersState>(qva_model::kAlignersModuleId);
}

inline qv_case::CaseState with(const qv_case::CaseState& base, const AlignersState& s) {
  qv_case::CaseState c = base;
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

// Upper: aligners 1..2; lower: aligner 1 only.
inline const qv_case::CaseState& staged_case() {
  static const qv_case::CaseState c = [] {
    const qv_case::CaseState base = qva_testkit::print_case::print_case({{qva_algo::anatomy::Arch::Lower,
                                                                          qva_algo::anatomy::Arch::Upper},
                                                                         uint64_t(std::getenv("QF") ? std::atoi(std::getenv("QF")) : 6000), 3, 2});
    AlignersState s = state_of(base);
    auto& last = s.stages.back().poses;
    std::erase_if(last, [](const auto& e) { return qva_algo::anatomy::arch_of(e.first) == qva_algo::anatomy::Arch::Lower; });
    return with(base, s);
  }();
  return c;
}

}  // namespace export_fixture
