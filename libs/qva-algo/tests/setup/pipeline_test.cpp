// The whole setup on the demonstration arches and the crowded fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "arch_case.hpp"
#include "qva_algo/demo.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::setup {
namespace {

using testing::ArchCase;

TEST(SetupPipeline, Explore) {
  for (auto sev : {demo::Severity::Mild, demo::Severity::Moderate, demo::Severity::Severe})
    for (auto arch : {anatomy::Arch::Lower, anatomy::Arch::Upper}) {
      const demo::DemoArch d = demo::run({arch, sev, 7, false});
      auto c = testing::arch_case(d.mesh, d.seeds, arch);
      ASSERT_TRUE(c);
      const auto t0 = std::chrono::steady_clock::now();
      auto r = run(c->input(), Params::defaults());
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      ASSERT_TRUE(r) << r.error().message();
      double ipr = 0;
      for (auto& [k, v] : r->ipr) ipr += v;
      std::printf("sev %d arch %d: posed %zu residual %g overlap %g ipr %g (%zu) e %g a %g spacing %g %.1f ms\n",
                  (int)sev, (int)arch, r->posed.size(), r->residual_crowding_mm, r->overlap_max_mm, ipr,
                  r->ipr.size(), r->expansion_posterior_mm, r->advance_mm, r->spacing_mm, ms);
      std::printf("%s\n", qv_json::dump(serialize(r->notes)).c_str());
    }
}

}  // namespace
}  // namespace qva_algo::setup
