/*
 * Runs the automatic segmentation command end to end on a two-arch test case and checks the tooth
 * labels, the JSON report and the refusals; a second group covers the command that stores its
 * settings. Commands are looked up in the registry by id, after a call to loader(), and run on a
 * case with parameters parsed from JSON text. They give back either a new case with a report or an
 * error. The input case is const, so a test can still compare it with the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../teeth_cases.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/commands/segmentation.hpp"
#include "qva_module/module.hpp"
#include "qva_testkit/check.hpp"

namespace {

using namespace qva_module_test;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_model::AlignersState;
namespace sg = qva_module::commands::segmentation;

constexpr const char* kSeg = "aligners.preparation.segmentation.automatic";

// Pass a context of your own to read its progress or to cancel the run; the default one is a
// temporary that is gone after the call.
qv_command::CommandResult<qv_module_api::RunOutput> run(const qv_case::CaseState& s, const char* params,
                                                        const qv_jobs::JobCtx& ctx = qv_jobs::JobCtx::detached()) {
  return qva_module::commands::find(kSeg)->execute(s, Value::parse(params), ctx);
}

// The span owns nothing: it points into a label mesh held by the case, so the case must outlive
// it.
std::span<const uint16_t> labels_of(const qv_case::CaseState& c, ScanRole r) {
  return *c.mesh(aligners(c).labels.at(r))->vertex_labels;
}

TEST(Segmentation, BothArchesMatchTheTruthPerTooth) {
  qva_module::loader();
  const auto c = pair_case(true);
  const auto ctx = qv_jobs::JobCtx::detached();
  auto r = run(c, "null", ctx);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Value& out = r->second;
  // A finished run must leave the progress at exactly full, which is why the test holds on to the
  // context.
  EXPECT_FLOAT_EQ(ctx.progress().fraction, 1.0f);
  for (const auto& [role, name, fx] : {std::tuple{ScanRole::Upper, "upper", &pair().upper},
                                       std::tuple{ScanRole::Lower, "lower", &pair().lower}}) {
    const auto labels = labels_of(r->first, role);
    ASSERT_EQ(labels.size(), fx->mesh.vertices.size());
    EXPECT_EQ(out.at(name).at("teeth"), fx->seeds.size());
    EXPECT_EQ(out.at(name).at("frame_source"), "seeds");
    EXPECT_EQ(out.at(name).at("labels_blob"), aligners(r->first).labels.at(role).to_hex());
    const auto iou = qva_testkit::label_iou(*fx->mesh.vertex_labels, labels);
    // Overlap is judged tooth by tooth, so a single badly labelled tooth fails the test even when
    // the average is good.
    for (uint8_t t : truth_teeth(*fx)) {
      EXPECT_GT(iou.at(t), 0.8) << name << " tooth " << int(t);
    }
    EXPECT_EQ(aligners(r->first).segmentation_runs.at(role).teeth, fx->seeds.size());
  }
  EXPECT_EQ(out.at("teeth"), pair().upper.seeds.size() + pair().lower.seeds.size());
  // The result still resolves the input's scan mesh and holds the same marks: labelling adds data
  // and replaces neither.
  EXPECT_TRUE(r->first.mesh(c.case_.scans[0].mesh));
  EXPECT_EQ(aligners(r->first).seeds, aligners(c).seeds);
}

TEST(Segmentation, ChoiceOfArchesAndRefusals) {
  qva_module::loader();
  qv_case::CaseState upper_only = pair_case(true);
  AlignersState s = aligners(upper_only);
  // FDI numbers from 11 to 28 are upper teeth and 31 to 48 lower ones, so dropping 30 and above
  // leaves marks on the upper arch only.
  std::erase_if(s.seeds, [](const auto& m) { return m.fdi.get() >= 30; });
  put(upper_only, s);
  auto r = run(upper_only, R"({"refine":false,"target_faces":5000})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // When no arch is named, one without marks is skipped with a reason and the run still succeeds;
  // naming that arch makes it a refusal, as the first row of the table below shows.
  EXPECT_EQ(r->second.at("lower").at("segmented"), false);
  EXPECT_EQ(r->second.at("lower").at("reason"), "the lower arch has no tooth marks: run Find the teeth first");
  EXPECT_EQ(r->second.at("teeth"), r->second.at("upper").at("teeth"));

  AlignersState deciduous = aligners(pair_case(true));
  deciduous.seeds.push_back({*qv_case::Fdi::try_from(53), {0, 0, 0}});
  qv_case::CaseState with53 = pair_case(false);
  put(with53, deciduous);
  AlignersState three = aligners(pair_case(true));
  // Of the lower marks only 31, 36 and 41 may stay: three, one short of the four an arch needs.
  // Too few marks refuse the whole run, whereas an arch with none is skipped.
  std::erase_if(three.seeds, [](const auto& m) { return m.fdi.get() >= 30 && m.fdi.get() != 31 && m.fdi.get() != 41 &&
                                                        m.fdi.get() != 36; });
  qv_case::CaseState lower3 = pair_case(false);
  put(lower3, three);
  const qv_case::CaseState none = pair_case(false);
  // The texts are prefixes of the expected messages. Some rows also fix the order of the checks:
  // on the case without marks a bad parameter is reported before the missing marks, and with
  // target_faces 200001 beside eta_convex 5 it is target_faces that gets named.
  const struct {
    const qv_case::CaseState* state;
    const char* params;
    const char* text;
  } cases[] = {
      {&upper_only, R"({"arch":"lower"})", "the lower arch has no tooth marks"},
      {&none, "null", "no arch has a scan with tooth marks"},
      {&none, R"({"target_faces":4999})", "target_faces must be a number between 5000 and 200000 (got 4999)"},
      {&none, R"({"target_faces":200001,"eta_convex":5,"sigma":0})", "target_faces must be a number between 5000 and 200000 (got 200001)"},
      {&none, R"({"eta_convex":1.5})", "eta_convex must be a number between 0.01 and 1 (got 1.5)"},
      {&none, R"({"colour":1})", "parameters: "},
      {&with53, "null", "53 is a deciduous (milk) tooth"},
      {&lower3, "null", "the lower arch has fewer than 4 tooth marks"},
  };
  for (const auto& k : cases) {
    auto e = run(*k.state, k.params);
    ASSERT_FALSE(e.has_value()) << k.params;
    EXPECT_EQ(e.error().kind, CommandError::Kind::Invalid) << k.params;
    EXPECT_TRUE(e.error().text.starts_with(k.text)) << e.error().text;
  }
  // The deciduous mark of the other arch does not stop a run of one arch.
  EXPECT_TRUE(run(with53, R"({"arch":"lower","refine":false,"target_faces":5000})").has_value());
}

TEST(Segmentation, CancellingLeavesTheCaseAsItWas) {
  qva_module::loader();
  const auto c = pair_case(true);
  const auto ctx = qv_jobs::JobCtx::detached();
  std::atomic<bool> stop{false};
  // run() blocks this thread, so a second one polls the progress label and cancels once the named
  // step is reached.
  std::thread watch([&] {
    while (!stop.load()) {
      if (ctx.progress().label == std::optional<std::string>("aligners-seg-step-first")) {
        ctx.cancel_token().cancel();
        return;
      }
      std::this_thread::yield();
    }
  });
  auto r = run(c, "null", ctx);
  // The flag ends the watcher if that label never appeared; without it join() would hang. Both
  // lines come before the first ASSERT, which returns from the test on failure: destroying a
  // thread that is still joinable ends the program.
  stop = true;
  watch.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CommandError::Kind::Cancelled);
  EXPECT_LT(ctx.progress().fraction, 0.5f) << "cancelled in the first arch";
}

TEST(Segmentation, SameLabelsOnOneTwoAndEightThreads) {
  qva_module::loader();
  const auto c = pair_case(true);
  // Both arches: side by side on more than one thread, one after the other on
  // one.
  const auto runs = qv_jobs::under_thread_counts([&] {
    auto r = run(c, R"({"refine":false,"target_faces":5000})");
    return r ? r->second.at("upper").at("labels_blob").get<std::string>() + " " +
                   r->second.at("lower").at("labels_blob").get<std::string>()
             : std::string("failed");
  });
  // Equality alone would also hold if every run had failed with the same text, so the last check
  // rules that out.
  for (const auto& h : runs) EXPECT_EQ(h, runs[0]);
  EXPECT_NE(runs[0], "failed");
}

TEST(Segmentation, ClearedNamesInTheFixedOrder) {
  // A repeated name comes out once, "trim" is dropped, and "crowns" precedes "setup" although it
  // came later in the input.
  const std::vector<std::string_view> in{"setup", "crowns", "setup", "trim"};
  const std::vector<std::string_view> want{"crowns", "setup"};
  EXPECT_EQ(sg::in_cleared_order(in), want);
}

}  // namespace

namespace {

TEST(SegmentationSettings, MergesChecksAndStores) {
  qva_module::loader();
  const qv_case::CaseState fresh(qv_case::Case::make("P"));
  auto exec = [](const qv_case::CaseState& s, const char* p) {
    return qva_module::commands::find("aligners.settings.segmentation")
        ->execute(s, qv_json::Value::parse(p), qv_jobs::JobCtx::detached());
  };
  auto same = exec(fresh, "null");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->second, qv_json::Value::parse(R"({"eta_convex":0.2,"sigma":1.0,"target_faces":30000})"));
  // Only sigma is given; the other two keep their values, so parameters are merged into the
  // settings rather than replacing them.
  auto sig = exec(fresh, R"({"sigma":2})");
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->second, qv_json::Value::parse(R"({"eta_convex":0.2,"sigma":2.0,"target_faces":30000})"));
  EXPECT_EQ(qva_module_test::aligners(sig->first).settings.segmentation.sigma, 2.0);
  // The upper limits belong to the range: 200000 faces and an eta_convex of 1 are accepted.
  EXPECT_TRUE(exec(fresh, R"({"target_faces":200000,"eta_convex":1,"sigma":0.1})").has_value());
  // The stored value now acts on a run without parameters.
  const struct {
    // 30000.5 lies inside the range but is not a whole number, so it is refused while the
    // parameters are read, like the unknown key, and not by the range check.
    const char* params;
    const char* text;
  } bad[] = {{R"({"eta_convex":0})", "eta_convex must be a number between 0.01 and 1 (got 0)"},
             {R"({"target_faces":30000.5})", "parameters: "},
             {R"({"target":1})", "parameters: "}};
  for (const auto& k : bad) {
    auto e = exec(sig->first, k.params);
    ASSERT_FALSE(e.has_value()) << k.params;
    EXPECT_TRUE(e.error().text.starts_with(k.text)) << e.error().text;
  }
  // A stored value out of range is refused even when not named.
  auto s = qva_module_test::aligners(sig->first);
  // Written straight into the state, since the command itself would refuse 10. The check runs on
  // the merged settings, so a valid sigma does not get past it.
  s.settings.segmentation.target_faces = 10;
  qv_case::CaseState broken = sig->first;
  qva_module_test::put(broken, s);
  EXPECT_TRUE(exec(broken, R"({"sigma":3})").error().text.starts_with("target_faces must be"));
}

}  // namespace
