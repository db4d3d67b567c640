#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "fixture.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/export/shells/provider.hpp"

namespace {

using namespace qva_module::commands::export_;
using namespace export_fixture;
using qva_algo::export_::MeshOutcome;
using shells::ShellProvider;

struct Built {
  std::vector<ArchData> arches;
  ExportInput in;
  std::unique_ptr<ShellProvider> provider;
};

std::unique_ptr<Built> build(const qv_case::CaseState& c, shells::Options o) {
  auto b = std::make_unique<Built>();
  const auto& s = state_of(c);
  b->arches = prepare(c, s).value();
  b->in = input(b->arches, s);
  auto made = ShellProvider::make(c, s, b->in.series, std::move(o));
  EXPECT_TRUE(made) << made.error().message();
  b->provider = std::move(std::get<std::unique_ptr<ShellProvider>>(*made));
  return b;
}

// The coarsest grid keeps the builds short.
shells::Options coarse(bool stamp) {
  shells::Options o;
  o.voxel_mm = 0.5;
  o.tolerance_mm = 0.05;
  o.date = *qva_algo::schedule::Date::parse("2026-01-05");
  o.code = "ab1";
  o.stamp = stamp;
  return o;
}

const qv_mesh::TriMesh& mesh_of(const MeshOutcome& m) {
  EXPECT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m && *m);
  return **m;
}

void expect_closed(const qv_mesh::TriMesh& m) {
  const auto v = m.validate();
  EXPECT_GT(v.faces, 0u);
  EXPECT_EQ(v.boundary_edges, 0u);
  EXPECT_EQ(v.out_of_range_faces, 0u);
}

// Eight callers at once on one provider: the model of an arch, the aligner
// of the other arch's last stage and its passive aligners (whose base is
// built once, behind its cell, while the other callers wait). Then one
// caller asks the passive aligners again.
TEST(ShellProvider, BuildsClosedMeshesForOneAndEightConcurrentCallers) {
  auto b = build(staged_case(), coarse(true));
  const ShellProvider& p = *b->provider;
  EXPECT_EQ(p.last_stage(Arch::Upper), 2u);
  EXPECT_EQ(p.last_stage(Arch::Lower), 1u);
  EXPECT_EQ(p.parallel_hint(), 64u);

  std::vector<MeshOutcome> got(8);
  std::vector<std::thread> threads;
  // The model and the aligner tell their steps from the building thread.
  std::vector<float> model_told, aligner_told;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      if (i == 0)
        got[i] = p.model_told(Arch::Upper, 0, [&](float f) { model_told.push_back(f); });
      else if (i == 1)
        got[i] = p.aligner_told(Arch::Lower, 1, [&](float f) { aligner_told.push_back(f); });
      else
        got[i] = p.passive(Arch::Lower, 1, 2 + uint32_t(i % 2));
    });
  for (auto& t : threads) t.join();
  for (const auto& m : got) expect_closed(mesh_of(m));
  EXPECT_FALSE(model_told.empty());
  EXPECT_GE(aligner_told.size(), 4u);  // shell, wall, cutter, trim, reduction
  for (const auto* told : {&model_told, &aligner_told}) {
    EXPECT_TRUE(std::is_sorted(told->begin(), told->end()));
    for (float f : *told) EXPECT_TRUE(f > 0.0f && f < 1.0f) << f;
  }
  for (uint32_t n : {2u, 3u}) {
    const qv_mesh::TriMesh one = mesh_of(p.passive(Arch::Lower, 1, n));
    for (size_t i = 2; i < got.size(); ++i)
      if (2 + i % 2 == n) {
        EXPECT_EQ(mesh_of(got[i]), one) << i;
      }
  }

  // Case coordinates: the aligner lies over the lower scan, within its wall.
  const qv_mesh::TriMesh& a = mesh_of(got[1]);
  const auto& scan = *b->arches[1].scan;
  auto box = [](const qv_mesh::TriMesh& m) {
    std::array<float, 6> bx{1e9f, 1e9f, 1e9f, -1e9f, -1e9f, -1e9f};
    for (const auto& v : m.vertices)
      for (int k = 0; k < 3; ++k) bx[k] = std::min(bx[k], v[k]), bx[k + 3] = std::max(bx[k + 3], v[k]);
    return bx;
  };
  const auto ab = box(a), sb = box(scan);
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(ab[k], sb[k] - 2.0f) << k;
    EXPECT_LE(ab[k + 3], sb[k + 3] + 2.0f) << k;
  }
  // The smooth trim measures no reach.
  EXPECT_EQ(p.reach(Arch::Lower, 1), std::nullopt);

  const auto notes = p.notes();
  EXPECT_TRUE(std::is_sorted(notes.begin(), notes.end(), shells::note_before));
  EXPECT_EQ(std::adjacent_find(notes.begin(), notes.end()), notes.end());
  EXPECT_FALSE(notes.empty());
  for (const auto& n : notes) {
    // Nothing stamped at stage 0; every note of an aligner file names it.
    EXPECT_FALSE(n.stage == 0u && n.key == "rpt-note-stamp");
    if (n.arch && n.stage) {
      EXPECT_EQ(n.passive, n.on_aligner && *n.stage > p.last_stage(*n.arch)) << n.key;
    }
  }
}

TEST(ShellProvider, StampOffGivesNoPassiveAligners) {
  auto b = build(staged_case(), coarse(false));
  for (uint32_t n : {2u, 3u}) EXPECT_EQ(b->provider->passive(Arch::Lower, 1, n).value(), std::nullopt);
  EXPECT_TRUE(b->provider->notes().empty());
}

TEST(ShellProvider, TellsWhenTheBiteLacksAnArch) {
  // The upper arch has no tooth colours: it is neither exported nor placed
  // for the bite, so no aligner can be shaped.
  AlignersState s = state_of(staged_case());
  s.labels.erase(qv_case::ScanRole::Upper);
  const qva_algo::export_::Note bite{"rpt-note-bite",
                                     qva_algo::export_::NoteArg::text_args(
                                         "the bite needs both arches, with teeth and gum separated"),
                                     std::nullopt, std::nullopt, true, false};
  auto shaped = build(with(staged_case(), s), coarse(true));
  EXPECT_EQ(shaped->provider->notes(), std::vector{bite});
  EXPECT_EQ(shaped->provider->last_stage(Arch::Upper), 2u);  // counted over the stages all the same

  // No shaping asked for: no note.
  s.aligner_bite.occlusal.mode = qva_model::OcclusalMode::Same;
  s.aligner_bite.occlusal.equilibrate = false;
  auto same = build(with(staged_case(), s), coarse(true));
  EXPECT_TRUE(same->provider->notes().empty());
}

TEST(ShellProvider, CancelledBuildsReportCancelled) {
  auto b = build(staged_case(), coarse(true));
  b->provider->options().cancel.cancel();
  for (const MeshOutcome& m :
       {b->provider->model(Arch::Upper, 1), b->provider->aligner(Arch::Upper, 1), b->provider->passive(Arch::Lower, 1, 2)}) {
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), qva_algo::export_::ExportError::cancelled());
    EXPECT_EQ(export_error(m.error()), CommandError::cancelled());
  }
  // An arch that is not exported has nothing to build, cancelled or not.
  AlignersState s = state_of(staged_case());
  s.labels.erase(qv_case::ScanRole::Upper);
  auto lower = build(with(staged_case(), s), coarse(true));
  EXPECT_EQ(lower->provider->model(Arch::Upper, 1).value(), std::nullopt);
  EXPECT_EQ(lower->provider->aligner(Arch::Upper, 1).value(), std::nullopt);
}

}  // namespace

namespace {

// Trim settings the cut would refuse end the export before any shell is
// built, whatever the stored case holds.
TEST(ShellProvider, RefusesBadTrimSettingsBeforeAnyGeometry) {
  const auto& c = staged_case();
  const auto arches = prepare(c, state_of(c)).value();
  const ExportInput in = input(arches, state_of(c));
  const auto bad = [&](auto set) {
    AlignersState s = state_of(c);
    set(s);
    return s;
  };
  const AlignersState cases[] = {
      bad([](AlignersState& s) { s.trim.scallop_mm = 4.5; }),
      bad([](AlignersState& s) { s.trim.margin_gap_mm = std::numeric_limits<double>::quiet_NaN(); }),
      bad([](AlignersState& s) { s.trim.extension_mm = -0.1; }),
      bad([](AlignersState& s) { s.settings.shell_thickness_mm = 0.0; }),
  };
  for (const AlignersState& s : cases) {
    auto made = ShellProvider::make(with(c, s), s, in.series, coarse(false));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, CommandError::Kind::Invalid) << made.error().text;
  }
}

}  // namespace
