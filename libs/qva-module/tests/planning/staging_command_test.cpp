/*
 * Runs the automatic staging command on a demonstration case and holds the result to its own
 * limits, refusal texts and side effects. The tests share one path: build a DemoCase, turn it into
 * a CaseState with with_state, call run_automatic, then read the pair it returns, where first is
 * the new case and second the JSON report. Stages in the case and figures in the report are
 * checked against each other, so neither can drift alone. Only the last test goes through the
 * command registry with raw JSON; the others fill Params themselves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qva_testkit/planning.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/staging/params.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_module/commands/planning/staging.hpp"
#include "qva_module/commands/registry.hpp"

namespace {

using namespace qva_module::commands::staging;
using namespace qva_testkit::planning;
using qv_json::Value;
using qva_algo::staging::Q;

// Built on the first call and shared by the tests of this process. It is handed out as const, so a
// test that alters it must copy it first.
const DemoCase& mild_case() {
  static const DemoCase d = demo_case();
  return d;
}

Params named(Which w) {
  Params p;
  p.arch = w;
  return p;
}

// The result refers to data reached through the case, so keep the case alive while using it. The
// pointer is dereferenced unchecked: call this only on cases that hold readable aligners data.
const AlignersState& state_of(const qv_case::CaseState& c) { return *c.module_data<AlignersState>("aligners"); }

TEST(AutomaticStaging, DemoSetupStagesEveryStepWithinItsLimits) {
  const qv_case::CaseState before = mild_case().with_state();
  std::vector<double> seen;
  ProgressSpan span{0.2, 0.6, [&](double f) { seen.push_back(f); }};
  auto r = run_automatic(before, Params{}, qv_jobs::JobCtx::detached(), span);
  ASSERT_TRUE(r) << r.error().message();
  const Value& out = r->second;
  ASSERT_TRUE(out.contains("upper") && out.contains("lower"));
  const AlignersState& s = state_of(r->first);
  EXPECT_EQ(out["total_aligners"], s.stages.size());
  // Both arches share one list of stages, so the longer arch sets its length: 12 lower and 15
  // upper aligners give 15 stages, not 27.
  EXPECT_EQ(s.stages.size(), std::max(out["upper"]["aligners"].get<size_t>(), out["lower"]["aligners"].get<size_t>()));
  EXPECT_GT(s.stages.size(), 3u);
  EXPECT_EQ(state_of(before).stages.size(), 0u);  // the given state is untouched

  // Progress stays inside the span, never goes back, and the lower arch
  // (staged first) fills the first half of it.
  ASSERT_GE(seen.size(), 4u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  EXPECT_GT(seen.front(), 0.2);
  EXPECT_LT(seen.front(), 0.4);
  // The midpoint is taken by count, so this also needs both arches to report equally often: of 8
  // reports, index 3 is the last of the lower arch.
  EXPECT_DOUBLE_EQ(seen[seen.size() / 2 - 1], 0.4);  // the lower arch done
  EXPECT_DOUBLE_EQ(seen.back(), 0.6);

  const auto algo = qva_algo::staging::Params::from_settings(s.settings.staging);
  size_t checked = 0;
  for (const char* arch : {"upper", "lower"}) {
    const Value& a = out[arch];
    EXPECT_EQ(a["pattern"].get<std::string>() == "auto", false);
    EXPECT_TRUE(a["speed"].empty());
    // Teeth the plan itself reports as over the limit still have their crown step checked, but
    // skip the per-axis steps and the final pose.
    std::set<uint8_t> over;
    for (const auto& o : a["over_limit"]) over.insert(o["fdi"].get<uint8_t>());
    for (const auto& [key, t] : a["teeth"].items()) {
      const Fdi tooth = *Fdi::try_from(static_cast<uint8_t>(std::stoi(key)));
      EXPECT_LE(t["max_crown_step_mm"].get<double>(), s.settings.staging.max_crown_step_mm + 1e-6) << key;
      if (over.contains(tooth.get())) continue;
      const auto lim = qva_algo::staging::limits(tooth, algo);
      // Stage poses are offsets from where the tooth starts, so the first step is measured from
      // zero.
      Q prev{};
      for (const auto& st : s.stages) {
        const Q q = qva_algo::staging::q_from_pose(st.poses.at(tooth));
        for (int k = 0; k < 6; ++k) EXPECT_LE(std::abs(q[k] - prev[k]), lim.axes[k] + 1e-6) << key << " " << st.index;
        prev = q;
        ++checked;
      }
      // The last stage holds the final position.
      EXPECT_TRUE(s.stages.back().poses.at(tooth).approx_eq(s.setup.poses.at(tooth), 1e-6, 1e-6))
          << key;
    }
    const auto& summary = s.staging_results.at(std::string(arch) == "upper" ? ScanRole::Upper : ScanRole::Lower);
    EXPECT_EQ(summary.aligners, a["aligners"].get<uint32_t>());
    EXPECT_EQ(summary.level, a["level"].get<std::string>());
  }
  EXPECT_GT(checked, 100u);
}

// Closed crowns whose fill swells into the neighbours (as a fused scan's
// guessed contact walls do) leave the collisions and final overlaps those of
// the scan's crowns: the plan neither keeps nor delays for overlaps that are
// not there.
TEST(AutomaticStaging, CollisionsAreMeasuredOnTheScanCrownsNotTheirFill) {
  DemoCase d = mild_case();
  const auto scan = labelled_scan(d.state, d.s, Arch::Lower).value();
  ASSERT_TRUE(scan);
  std::map<uint16_t, std::vector<qv_mesh::Vec3f>> by_tooth;
  for (size_t i = 0; i < scan->labels.size(); ++i)
    if (scan->labels[i] != 0) by_tooth[scan->labels[i]].push_back(scan->mesh->vertices[i]);
  const auto plain = run_automatic(d.with_state(), named(Which::Lower), qv_jobs::JobCtx::detached());
  ASSERT_TRUE(plain) << plain.error().message();

  for (auto& [label, pts] : by_tooth) {
    qv_mesh::Vec3f c{0, 0, 0};
    for (const auto& p : pts)
      for (int k = 0; k < 3; ++k) c[k] += p[k] / float(pts.size());
    qv_mesh::TriMesh crown;
    // Distances from the centre double in x and y while z stays: with the centre at x 10, a point
    // at 14 goes to 18. This pushes neighbouring crowns into each other.
    for (const auto& p : pts) crown.vertices.push_back({c[0] + 2.0f * (p[0] - c[0]), c[1] + 2.0f * (p[1] - c[1]), p[2]});
    // The faces only have to make a mesh of the points, so each three successive points form one.
    // Of 8 points, 0 to 5 give two faces and the last two stay unused.
    for (uint32_t i = 0; i + 2 < crown.vertices.size(); i += 3) crown.faces.push_back({i, i + 1, i + 2});
    d.s.record_crown(*Fdi::try_from(static_cast<uint8_t>(label)), d.state.blobs.insert(crown),
                     static_cast<uint32_t>(pts.size()));
  }
  ASSERT_GE(d.s.crowns.size(), 10u);
  const auto filled = run_automatic(d.with_state(), named(Which::Lower), qv_jobs::JobCtx::detached());
  ASSERT_TRUE(filled) << filled.error().message();
  EXPECT_EQ(filled->second["lower"]["final_overlap"], plain->second["lower"]["final_overlap"]);
  EXPECT_EQ(filled->second["lower"]["unresolved"], plain->second["lower"]["unresolved"]);
  EXPECT_EQ(state_of(filled->first).stages, state_of(plain->first).stages);

  // A tooth whose crown is closed but not coloured on the scan is measured on
  // its closed crown.
  const Fdi lone = d.s.crowns.begin()->first;
  DemoCase uncoloured = d;
  // The labelled mesh is copied out of the blob store, edited and inserted anew. The reference
  // must be replaced too, or the run would read the old colours.
  auto labels = *uncoloured.state.blobs.require(uncoloured.s.labels.at(ScanRole::Lower)).value();
  for (auto& l : *labels.vertex_labels)
    if (l == lone.get()) l = 0;
  uncoloured.s.labels[ScanRole::Lower] = uncoloured.state.blobs.insert(labels);
  const auto r = run_automatic(uncoloured.with_state(), named(Which::Lower), qv_jobs::JobCtx::detached());
  ASSERT_TRUE(r) << r.error().message();
  // A different overlap shows that the swollen crown was used for this tooth. It also proves the
  // swelling large enough to matter, which gives the equal results above their weight.
  EXPECT_NE(r->second["lower"]["final_overlap"], plain->second["lower"]["final_overlap"]);
}

TEST(AutomaticStaging, SameResultOnOneTwoAndEightThreads) {
  const qv_case::CaseState c = mild_case().with_state();
  const auto runs = qv_jobs::under_thread_counts([&] {
    auto r = run_automatic(c, named(Which::Lower), qv_jobs::JobCtx::detached());
    return std::pair{r->second.dump(), state_of(r->first).stages};
  });
  for (const auto& run : runs) {
    EXPECT_EQ(run.first, runs[0].first);
    EXPECT_EQ(run.second, runs[0].second);
  }
}

TEST(AutomaticStaging, ReadinessAndSettingsRefusals) {
  DemoCase lower_only = demo_case({.arches = {Arch::Lower}, .setup = false});
  const auto ctx = qv_jobs::JobCtx::detached();
  auto text = [&](const qv_case::CaseState& c, const Params& p) {
    auto r = run_automatic(c, p, ctx);
    return r ? std::string("ok") : r.error().message();
  };
  // With no arch named, unready arches are passed over, and the general message comes only when
  // none is left. A named arch gets its own reason, as in the calls further down.
  EXPECT_EQ(text(lower_only.with_state(), Params{}),
            "invalid: no arch is ready: run Separate teeth and gum, 3D teeth and Final position first");
  EXPECT_EQ(text(qv_case::CaseState(qv_case::Case::make("E")), Params{}),
            "invalid: no arch is ready: run Separate teeth and gum, 3D teeth and Final position first");
  EXPECT_EQ(text(lower_only.with_state(), named(Which::Lower)),
            "invalid: the lower arch: there is no final position: run Final position first");
  EXPECT_EQ(text(lower_only.with_state(), named(Which::Upper)),
            "invalid: the upper arch: teeth and gum are not separated: run Separate teeth and gum first");
  DemoCase unmeasured = lower_only;
  unmeasured.s.tooth_frames.clear();
  // This case lacks the final position as well, yet the missing measurement is named: the earlier
  // preparation step is checked before the later one.
  EXPECT_EQ(text(unmeasured.with_state(), named(Which::Lower)),
            "invalid: the lower arch: the teeth are not measured: run 3D teeth first");

  Params p;
  p.step_linear_mm = 0.7;
  EXPECT_EQ(text(mild_case().with_state(), p), "invalid: step_linear_mm must be between 0.05 and 0.5 (got 0.7)");
  DemoCase stored = mild_case();
  stored.s.settings.staging.collision_tol_mm = 0.6;
  EXPECT_EQ(text(stored.with_state(), named(Which::Lower)),
            "invalid: collision_tol_mm must be between 0 and 0.5 (got 0.6)");
  // The valid 0.2 takes the place of the stored 0.6 before the check, so a bad stored value does
  // not block a run that overrides it.
  Params fixed = named(Which::Lower);
  fixed.collision_tol_mm = 0.2;
  fixed.step_linear_mm = 0.500000001;  // inside the tolerance
  fixed.pattern = qva_model::StagingPattern::Structured;
  auto r = run_automatic(stored.with_state(), fixed, ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["lower"]["pattern"], "structured");
  EXPECT_EQ(state_of(r->first).settings.staging.collision_tol_mm, 0.6);  // overrides are not stored
  EXPECT_EQ(state_of(r->first).settings.staging.pattern, qva_model::StagingPattern::Auto);

  DemoCase other = mild_case();
  other.state.set_module("aligners", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(9u, Value::object()));
  auto bad = run_automatic(other.state, Params{}, ctx);
  EXPECT_EQ(bad.error().message(), "invalid: the Aligners data cannot be read");
}

TEST(AutomaticStaging, AnArchNotReadyIsSkippedAndKeepsItsStages) {
  const auto ctx = qv_jobs::JobCtx::detached();
  auto first = run_automatic(mild_case().with_state(), Params{}, ctx);
  ASSERT_TRUE(first);
  AlignersState s = state_of(first->first);
  s.labels.erase(ScanRole::Lower);
  qv_case::CaseState c = first->first;
  c.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  Params slower;
  // A smaller crown step makes the upper arch need more stages than before, so there are stages in
  // which the lower teeth must hold.
  slower.max_crown_step_mm = 0.07;
  auto again = run_automatic(c, slower, ctx);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->second.contains("lower"));
  ASSERT_TRUE(again->second.contains("upper"));
  const AlignersState& after = state_of(again->first);
  EXPECT_EQ(after.staging_results.at(ScanRole::Lower), s.staging_results.at(ScanRole::Lower));
  EXPECT_GT(after.stages.size(), s.stages.size());
  // The lower teeth keep their poses, then hold the last one.
  for (size_t i = 0; i < after.stages.size(); ++i)
    for (const auto& [t, pose] : s.stages[std::min(i, s.stages.size() - 1)].poses)
      if (qva_algo::anatomy::arch_of(t) == Arch::Lower) {
        // The index is capped at the old last stage: with 20 old stages, new index 25 is compared
        // with old index 19.
        EXPECT_TRUE(after.stages[i].poses.at(t) == pose) << i;
      }
}

TEST(AutomaticStaging, CancellingDuringTheAlgorithmStoresNothing) {
  const auto ctx = qv_jobs::JobCtx::detached();
  int calls = 0;
  ProgressSpan span{0.0, 1.0, [&](double) {
                      if (++calls == 1) ctx.cancel_token().cancel();
                    }};
  auto r = run_automatic(mild_case().with_state(), named(Which::Lower), ctx, span);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandError::Kind::Cancelled);
  // No report may follow the cancellation, so the count stays at one.
  EXPECT_EQ(calls, 1);
}

TEST(AutomaticStaging, ParametersAreReadStrictly) {
  const auto spec = *qva_module::commands::find("aligners.planning.staging.automatic");
  // The case is empty on purpose: parameters are read before readiness is checked, so bad ones
  // give their own message even here.
  const qv_case::CaseState c(qv_case::Case::make("E"));
  const auto ctx = qv_jobs::JobCtx::detached();
  auto msg = [&](const Value& v) { return spec.execute(c, v, ctx).error().message(); };
  // A search that may only match at position 0 is a prefix test; the rest of the message is left
  // open.
  EXPECT_EQ(msg({{"arch", "both"}}).rfind("invalid: parameters: unknown variant `both`", 0), 0u) << msg({{"arch", "both"}});
  EXPECT_EQ(msg({{"speed", 1}}).rfind("invalid: parameters: unknown field `speed`", 0), 0u);
  // Parameters may also come as an array in field order. There are 12 fields, as the schema below
  // shows, so 13 entries are one too many.
  EXPECT_EQ(msg(Value::array({"all", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr})),
            "invalid: parameters: invalid length 13, expected fewer elements in array");
  EXPECT_EQ(msg(Value(3)), "invalid: parameters: invalid type: integer `3`, expected struct Params");
  // Null reads as all defaults, so the run gets past the parameters and stops at readiness.
  EXPECT_EQ(msg(Value()), "invalid: no arch is ready: run Separate teeth and gum, 3D teeth and Final position first");
  const Value schema = spec.schema();
  EXPECT_EQ(schema["title"], "Params");
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"].size(), 12u);
  EXPECT_EQ(schema["properties"]["arch"]["default"], "all");
  EXPECT_TRUE(schema["properties"]["step_linear_mm"]["default"].is_null());
  for (const char* d : {"Which", "Pattern", "Perio"}) EXPECT_TRUE(schema["$defs"].contains(d)) << d;
}

}  // namespace
