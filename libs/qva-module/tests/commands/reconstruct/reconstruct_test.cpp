#include <gtest/gtest.h>

#include "../../fixtures.hpp"
#include "../teeth_cases.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module_test;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;

qv_command::CommandResult<qv_module_api::RunOutput> run(const char* id, const qv_case::CaseState& s, const char* p,
                                                        const qv_jobs::JobCtx& ctx = qv_jobs::JobCtx::detached()) {
  return qva_module::commands::find(id)->execute(s, Value::parse(p), ctx);
}
constexpr const char* kAuto = "aligners.preparation.reconstruction.automatic";
constexpr const char* kTooth = "aligners.preparation.reconstruction.rebuild-tooth";

void expect_solid(const qv_case::CaseState& c, const qv_case::BlobRef& b, const std::string& what) {
  auto m = c.blobs.require(b);
  ASSERT_TRUE(m.has_value()) << what;
  const auto t = qv_mesh::solid_topology(**m);
  EXPECT_EQ(t.boundary_edges, 0u) << what;
  EXPECT_EQ(t.non_manifold_edges, 0u) << what;
  EXPECT_GT(t.volume, 0.0) << what;
}

// Four lower teeth labelled, with a stale solid of 16 (upper, not labelled)
// and of 46, whose colours are taken away.
const std::set<uint8_t> kClosed{31, 32, 36, 45};
const qv_case::CaseState& lower_case() {
  static const qv_case::CaseState c = [] {
    qv_case::CaseState c = labelled_pair({ScanRole::Lower});
    only_teeth(c, ScanRole::Lower, {31, 32, 36, 45});
    AlignersState s = aligners(c);
    s.record_crown(fdi(16), c.blobs.insert(tetra(1.0f)), 4);
    s.record_crown(fdi(46), c.blobs.insert(tetra(2.0f)), 4);
    put(c, s);
    return c;
  }();
  return c;
}

struct Closed {
  qv_command::CommandResult<qv_module_api::RunOutput> r = std::unexpected(CommandError::failed(""));
  float lowest = 1.0f, highest = 0.0f;
};
// The automatic command on the lower case inside a step span of (0.6, 0.8),
// its progress sampled from another thread.
const Closed& closed() {
  static const Closed out = [] {
    Closed o;
    const auto ctx = qv_jobs::JobCtx::detached();
    std::atomic<bool> stop{false};
    std::thread t([&] {
      while (!stop.load()) {
        const float f = ctx.progress().fraction;
        if (f > 0.0f) o.lowest = std::min(o.lowest, f), o.highest = std::max(o.highest, f);
        std::this_thread::yield();
      }
    });
    o.r = qva_module::commands::auto_::with_span(0.6, 0.8, [&] { return run(kAuto, lower_case(), "null", ctx); });
    stop = true;
    t.join();
    return o;
  }();
  return out;
}

TEST(Reconstruction, ClosesEveryLabelledToothOfTheArchesAskedIntoSolids) {
  qva_module::loader();
  const auto& c = lower_case();
  const auto stale46 = aligners(c).crowns.at(fdi(46));
  const auto& r = closed().r;
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Only the lower arch of the two asked: the second half of the span.
  EXPECT_GE(closed().lowest, 0.7f - 1e-6f);
  EXPECT_LE(closed().highest, 0.8f + 1e-6f);
  EXPECT_FALSE(qva_module::commands::auto_::current_span().has_value());
  EXPECT_FALSE(r->second.contains("upper"));
  const Value& teeth = r->second.at("lower").at("teeth");
  const auto& s = aligners(r->first);
  EXPECT_EQ(teeth.size(), kClosed.size());
  for (uint8_t t : kClosed) {
    ASSERT_TRUE(s.crowns.contains(fdi(t))) << int(t);
    expect_solid(r->first, s.crowns.at(fdi(t)), std::to_string(t));
    const Value& rep = teeth.at(std::to_string(t));
    EXPECT_EQ(rep.size(), 14u);
    EXPECT_EQ(rep.at("crown_vertices").get<uint64_t>(), s.crown_scanned.at(s.crowns.at(fdi(t))));
    EXPECT_EQ(rep.at("vertices").get<uint64_t>(), (*r->first.blobs.require(s.crowns.at(fdi(t))))->vertices.size());
  }
  // 46 lost its colours: its old solid leaves the case and the store; the
  // upper arch's solid stays; the teeth were measured first.
  EXPECT_FALSE(s.crowns.contains(fdi(46)));
  EXPECT_FALSE(r->first.blobs.require(stale46).has_value());
  EXPECT_TRUE(s.crowns.contains(fdi(16)));
  EXPECT_TRUE(s.tooth_frames.contains(fdi(31)));
  EXPECT_TRUE(s.teeth_basis.contains(ScanRole::Lower));
  EXPECT_FALSE(s.teeth_basis.contains(ScanRole::Upper));
  // The scans are untouched.
  EXPECT_EQ(r->first.case_.scan(ScanRole::Lower)->mesh, c.case_.scan(ScanRole::Lower)->mesh);
}

// The two arches are closed side by side; on one thread they run one after
// the other. Both ways store the same solids.
TEST(Reconstruction, BothArchesGiveTheSameSolidsOnOneTwoAndEightThreads) {
  qva_module::loader();
  qv_case::CaseState c = labelled_pair({ScanRole::Upper, ScanRole::Lower});
  only_teeth(c, ScanRole::Upper, {11});
  only_teeth(c, ScanRole::Lower, {45});
  const auto runs = qv_jobs::under_thread_counts([&] {
    std::vector<std::string> out;
    auto r = run(kAuto, c, "null");
    if (!r) return std::vector<std::string>{r.error().message()};
    for (const auto& [f, b] : aligners(r->first).crowns) out.push_back(std::to_string(f.get()) + " " + b.to_hex());
    out.push_back(std::to_string(r->second.at("upper").at("teeth").size()) + " " +
                  std::to_string(r->second.at("lower").at("teeth").size()));
    return out;
  });
  ASSERT_EQ(runs[0].size(), 3u) << runs[0][0];
  EXPECT_EQ(runs[0].back(), "1 1");
  for (const auto& r : runs) EXPECT_EQ(r, runs[0]);
}

TEST(Reconstruction, RefusalsLeaveNothingMeasured) {
  qva_module::loader();
  const auto& c = lower_case();
  const struct {
    const char* id;
    const char* params;
    CommandError::Kind kind;
    const char* text;
  } cases[] = {
      {kAuto, R"({"arch":"upper"})", CommandError::Kind::Invalid, "the upper arch has no tooth colours"},
      {kAuto, R"({"arch":"all","extra":1})", CommandError::Kind::Invalid, "parameters: "},
      {kTooth, R"({"fdi":19})", CommandError::Kind::Invalid, "19 is not a tooth number"},
      {kTooth, R"({"fdi":0})", CommandError::Kind::Invalid, "0 is not a tooth number"},
      {kTooth, R"({"fdi":90})", CommandError::Kind::Invalid, "90 is not a tooth number"},
      {kTooth, R"({"fdi":11})", CommandError::Kind::Invalid, "the upper arch has no tooth colours"},
      // A primary tooth: the arch is measured, then the tooth has no colour.
      {kTooth, R"({"fdi":73})", CommandError::Kind::Invalid, "tooth 73 has no colour on the scan"},
      {kTooth, R"({"fdi":46})", CommandError::Kind::Invalid, "tooth 46 has no colour on the scan"},
  };
  for (const auto& k : cases) {
    auto r = run(k.id, c, k.params);
    ASSERT_FALSE(r.has_value()) << k.params;
    EXPECT_EQ(r.error().kind, k.kind) << k.params;
    EXPECT_TRUE(r.error().text.starts_with(k.text)) << r.error().text;
  }
  auto none = run(kAuto, pair_case(true), "null");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().text.starts_with("no arch has tooth colours")) << none.error().text;
}

TEST(Reconstruction, RebuildToothReplacesOnlyItsSolid) {
  qva_module::loader();
  const auto& first = closed().r;
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // A different neck gives a different solid for 36; every other tooth and
  // every frame stays as it was, and the arch is not measured again.
  auto r = run(kTooth, first->first, R"({"fdi":36,"neck_scale":0.7})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto& before = aligners(first->first);
  const auto& after = aligners(r->first);
  EXPECT_EQ(r->second.at("fdi"), 36);
  EXPECT_EQ(r->second.at("tooth").size(), 14u);
  EXPECT_NE(after.crowns.at(fdi(36)), before.crowns.at(fdi(36)));
  expect_solid(r->first, after.crowns.at(fdi(36)), "36");
  EXPECT_FALSE(r->first.blobs.require(before.crowns.at(fdi(36))).has_value()) << "the replaced solid left the store";
  for (const auto& [t, b] : before.crowns)
    if (t != fdi(36)) {
      EXPECT_EQ(after.crowns.at(t), b) << int(t.get());
    }
  EXPECT_EQ(after.tooth_frames, before.tooth_frames);
  EXPECT_EQ(after.tooth_geometry, before.tooth_geometry);
  EXPECT_EQ(after.teeth_basis, before.teeth_basis);
}

TEST(Reconstruction, CancellingLeavesTheCaseAsItWas) {
  qva_module::loader();
  qv_case::CaseState two = lower_case();
  only_teeth(two, ScanRole::Lower, {31, 32});
  const auto ctx = qv_jobs::JobCtx::detached();
  qv_command::CommandResult<qv_module_api::RunOutput> r = std::unexpected(CommandError::failed(""));
  {
    // Cancelled as soon as the watch runs: the teeth close in parallel, so a
    // cancellation that waits for the first tooth's progress can come after
    // the last check.
    Watch w(ctx, [](const qv_jobs::Progress&) { return true; });
    r = run(kAuto, two, "null", ctx);
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CommandError::Kind::Cancelled);
}

}  // namespace
