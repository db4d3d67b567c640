#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "../bite/support.hpp"
#include "qva_algo/occlusion/related.hpp"

namespace {

using namespace bite_test;
using qv_case::CaseState;
using qv_case::ScanRole;
using qva_model::AlignersState;

qv_case::Scan scan_of(ScanRole role, const qv_case::BlobRef& mesh) {
  qv_case::Scan s;
  s.role = role;
  s.source_name = role == ScanRole::Upper ? "upper.stl" : "lower.stl";
  s.mesh = mesh;
  return s;
}

// The fixture pair as a case: both scans, both arches labelled, the seeds
// of both arches; the upper scan first moved by `upper_pose`.
struct PairCase {
  CaseState state{qv_case::Case::make("P")};
  AlignersState aligners;

  explicit PairCase(const qv_case::Pose& upper_pose = {}, const qva_testkit::ArchPair& p = pair()) {
    const auto upper = qva_testkit::transformed(p.upper, upper_pose);
    const auto& lower = p.lower;
    const auto up_ref = state.blobs.insert(upper.mesh);
    const auto low_ref = state.blobs.insert(lower.mesh);
    state.case_.scans = {scan_of(ScanRole::Upper, up_ref), scan_of(ScanRole::Lower, low_ref)};
    aligners.seeds = upper.seeds;
    aligners.seeds.insert(aligners.seeds.end(), lower.seeds.begin(), lower.seeds.end());
    aligners.labels = {{ScanRole::Upper, up_ref}, {ScanRole::Lower, low_ref}};
  }
  void publish() { state.set_module("aligners", qv_case::ModuleState::make<AlignersState>(aligners)); }
};

qv_case::Pose lifted(double dz) {
  qv_case::Pose p;
  p.t = {0, 0, dz};
  return p;
}

// The frame is the arch model's: the arch-frame step on the scan and the
// case's seeds.
TEST(ArchesRelated, FrameOfEachArch) {
  const PairCase c;
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    const auto m = arch_to_case(c.state, c.aligners, a);
    ASSERT_TRUE(m) << int(a);
    const auto& model = a == Arch::Upper ? upper_arch().model : lower_arch().model;
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR((*m)[i], model.frame[i], 1e-9) << int(a) << " " << i;
  }
  // The fixture pair stands in its bite.
  const Vec3 t = trans_of(relation(lower_arch().model.frame, upper_arch().model.frame));
  std::printf("upper frame origin in the lower frame: %.2f %.2f %.2f mm\n", t[0], t[1], t[2]);
  EXPECT_TRUE(arches_related(c.state, c.aligners));
}

// A crowded pair stands in its bite as well and needs none; apart it does.
TEST(ArchesRelated, CrowdedPair) {
  const auto p = qva_testkit::make_pair({.seed = 4, .target_faces = 20'000, .malposition = demo::Severity::Moderate});
  ASSERT_TRUE(p);
  PairCase c({}, *p);
  EXPECT_TRUE(arches_related(c.state, c.aligners));
  c.publish();
  EXPECT_FALSE(bite_needed(c.state));
  PairCase apart(lifted(-15.0), *p);
  apart.publish();
  EXPECT_TRUE(bite_needed(apart.state));
}

TEST(ArchesRelated, PlacementOfTheUpperArch) {
  const struct {
    double dz;
    bool related;
  } cases[] = {{0.0, true}, {6.0, true}, {20.0, false}, {-15.0, false}};
  for (const auto& k : cases) {
    PairCase c(lifted(k.dz));
    EXPECT_EQ(arches_related(c.state, c.aligners), k.related) << k.dz;
    c.publish();
    EXPECT_EQ(bite_needed(c.state), !k.related) << k.dz;
  }
  // Turned a quarter about y: the occlusal normals no longer face.
  qv_case::Pose turned;
  turned.q = {0.0, std::sqrt(0.5), 0.0, std::sqrt(0.5)};
  PairCase c(turned);
  EXPECT_FALSE(arches_related(c.state, c.aligners));
}

// A flipped occlusal side turns the upper normal onto the lower one.
TEST(ArchesRelated, FlippedOcclusalSide) {
  PairCase c;
  c.aligners.occlusal_flipped = {ScanRole::Upper};
  const auto up = arch_to_case(c.state, c.aligners, Arch::Upper);
  ASSERT_TRUE(up);
  EXPECT_GT(column(*up, 2)[2], 0.0);
  EXPECT_FALSE(arches_related(c.state, c.aligners));
}

// A registered bite needs no frames at all.
TEST(ArchesRelated, RegisteredBite) {
  PairCase c(lifted(40.0));
  c.aligners.bite_registered = true;
  EXPECT_TRUE(arches_related(c.state, c.aligners));
  c.publish();
  EXPECT_FALSE(bite_needed(c.state));
  CaseState empty(qv_case::Case::make("E"));
  EXPECT_TRUE(arches_related(empty, c.aligners));
}

// Missing scans, meshes, labels or module data: no frame, no bite needed.
TEST(ArchesRelated, MissingInputs) {
  PairCase apart(lifted(40.0));
  apart.publish();
  ASSERT_TRUE(bite_needed(apart.state));

  {  // No aligner state, or one this build could not read.
    CaseState s = apart.state;
    s.modules.clear();
    EXPECT_FALSE(bite_needed(s));
    s.set_module("aligners", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(3, qv_json::Value::object()));
    EXPECT_FALSE(bite_needed(s));
  }
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower}) {
    PairCase c(lifted(40.0));
    c.aligners.labels.erase(r);
    c.publish();
    EXPECT_FALSE(bite_needed(c.state)) << int(r);

    PairCase d(lifted(40.0));
    std::erase_if(d.state.case_.scans, [&](const auto& s) { return s.role == r; });
    d.publish();
    EXPECT_FALSE(bite_needed(d.state)) << int(r);
    EXPECT_FALSE(arch_to_case(d.state, d.aligners, r == ScanRole::Upper ? Arch::Upper : Arch::Lower));
    EXPECT_FALSE(arches_related(d.state, d.aligners));
  }
  {  // A scan naming a mesh the case does not hold.
    PairCase c;
    c.state.blobs = {};
    EXPECT_FALSE(arch_to_case(c.state, c.aligners, Arch::Lower));
    EXPECT_FALSE(arches_related(c.state, c.aligners));
  }
  {  // A damaged mesh gives no frame, and an empty one none either.
    PairCase c;
    qv_mesh::TriMesh bad = pair().lower.mesh;
    bad.vertices[7][1] = std::numeric_limits<float>::quiet_NaN();
    c.state.case_.scans[1].mesh = c.state.blobs.insert(bad);
    EXPECT_FALSE(arch_to_case(c.state, c.aligners, Arch::Lower));
    c.state.case_.scans[1].mesh = c.state.blobs.insert(qv_mesh::TriMesh{});
    c.aligners.seeds.clear();
    EXPECT_FALSE(arch_to_case(c.state, c.aligners, Arch::Lower));
  }
}

}  // namespace
