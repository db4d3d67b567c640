#pragma once
// The panels' case: the scan-like demonstration pair with its marks, teeth
// and final position, carried through the aligner module's own commands
// (bite, case analysis, staging, review), one version per command.
#include <memory>
#include <string>
#include <vector>

#include "qv_jobs/jobs.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_testkit/planning.hpp"

namespace qv_workspace::panels_test {

using qv_case::CaseState;
using StatePtr = std::shared_ptr<const CaseState>;

struct Chain {
  std::vector<StatePtr> versions;          // the demo case, then one per command that ran
  std::vector<std::string> ran, failed;    // command ids
  std::vector<qv_json::Value> outputs;     // of the commands that ran
  const StatePtr& last() const { return versions.back(); }
};

inline Chain run_chain(CaseState start, const std::vector<std::pair<std::string, qv_json::Value>>& commands) {
  Chain c;
  c.versions.push_back(std::make_shared<const CaseState>(std::move(start)));
  for (const auto& [id, params] : commands) {
    auto spec = qva_module::commands::find(id);
    if (!spec) {
      c.failed.push_back(id + ": not registered");
      continue;
    }
    auto r = spec->execute(*c.versions.back(), params, qv_jobs::JobCtx::detached());
    if (!r) {
      c.failed.push_back(id + ": " + r.error().message());
      continue;
    }
    c.ran.push_back(id);
    c.outputs.push_back(r->second);
    c.versions.push_back(std::make_shared<const CaseState>(std::move(r->first)));
  }
  return c;
}

inline const Chain& demo_chain() {
  static const Chain c = [] {
    qva_testkit::planning::DemoOptions o;
    o.faces = 6'000;
    CaseState before = qva_testkit::planning::demo_case(o).with_state();
    const char* ids[] = {"5d0c1a6e-93b2-4f51-8a07-2c6be1f0d913", "a4e8f272-0b6d-4c3e-9f15-7d21c83a56b0"};
    for (size_t i = 0; i < before.case_.scans.size() && i < 2; ++i)
      before.case_.scans[i].id = *qv_json::Uuid::parse(ids[i]);
    return run_chain(std::move(before), {{"aligners.occlusion.align", qv_json::Value()},
                                         {"aligners.diagnosis.space-analysis", qv_json::Value()},
                                         {"aligners.planning.setup.automatic", qv_json::Value()},
                                         {"aligners.planning.staging.automatic", qv_json::Value()},
                                         {"aligners.review.classify", qv_json::Value()}});
  }();
  return c;
}

}  // namespace qv_workspace::panels_test
