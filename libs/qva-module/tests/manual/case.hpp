#pragma once
// A small segmented and measured arch case for the manual command tests,
// with helpers to run a registered command and read its refusal.
#include <gtest/gtest.h>

#include <string>

#include "qv_case/case.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_testkit/planning.hpp"

namespace qva_manual_test {

using qv_case::CaseState;
using qv_case::Fdi;
using qv_case::ScanRole;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;

inline Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// The upper (or both) test-kit arches at 20,000 faces: colours, marks,
// measured frames, no setup; built once per process.
inline const qv_case::CaseState& base_case(bool both = false) {
  static const auto make = [](bool two) {
    qva_testkit::planning::DemoOptions o;
    o.arches = two ? std::vector<Arch>{Arch::Lower, Arch::Upper} : std::vector<Arch>{Arch::Upper};
    o.setup = false;
    o.severity.reset();
    o.faces = 20'000;
    return qva_testkit::planning::demo_case(o).with_state();
  };
  static const qv_case::CaseState one = make(false), two = make(true);
  return both ? two : one;
}

inline AlignersState data(const CaseState& c) { return *qva_module::manual::common::data_of(c); }
inline CaseState with(const CaseState& c, AlignersState s) {
  CaseState out = c;
  out.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  return out;
}
inline std::vector<uint16_t> labels(const CaseState& c, Arch a = Arch::Upper) {
  return qva_module::manual::common::arch_labels(c, data(c), a)->labels;
}

inline qv_command::CommandResult<qv_module_api::RunOutput> run(std::string_view id, const CaseState& c, Value params) {
  auto command = qva_module::commands::find(id);
  EXPECT_TRUE(command) << id;
  return command->execute(c, params, qv_jobs::JobCtx::detached());
}
// The refusal's display text; empty on success.
inline std::string refusal(std::string_view id, const CaseState& c, Value params) {
  auto r = run(id, c, std::move(params));
  return r ? std::string() : r.error().message();
}

// The open-part vertex of the tooth nearest to its mark.
inline uint32_t mark_vertex(const CaseState& c, uint8_t tooth) {
  const auto s = data(c);
  const auto al = *qva_module::manual::common::arch_labels(c, s, qva_module::manual::common::arch_of_tooth(tooth));
  for (const auto& sd : s.seeds)
    if (sd.fdi.get() == tooth) {
      double best = 1e30;
      uint32_t at = 0;
      for (uint32_t i = 0; i < al.mesh->vertices.size(); ++i) {
        const auto& v = al.mesh->vertices[i];
        const double d = std::hypot(v[0] - sd.position[0], v[1] - sd.position[1], v[2] - sd.position[2]);
        if (d < best) best = d, at = i;
      }
      return at;
    }
  return 0;
}

}  // namespace qva_manual_test
