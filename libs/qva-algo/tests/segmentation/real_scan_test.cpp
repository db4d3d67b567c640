// The fused scan-like arch as real scans deliver it: stored with its seams
// unwelded, small enough to skip the simplification, and marked with seeds
// anywhere on the crowns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "qva_algo/segmentation/segmentation.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/check.hpp"

namespace {

using namespace qva_algo;
using segmentation::Seed;
using segmentation::Tri;
using segmentation::Vec3;

struct Scan {
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
  std::vector<uint16_t> truth;       // per vertex
  std::vector<uint16_t> face_truth;  // per face
};

Scan scan_of(const qva_testkit::ArchFixture& f) {
  Scan s;
  for (const auto& q : f.mesh.vertices) s.vertices.push_back({q[0], q[1], q[2]});
  s.faces = f.mesh.faces;
  s.truth = *f.mesh.vertex_labels;
  s.face_truth = *f.mesh.face_labels;
  return s;
}

// The scan cut by the planes x = c for each c: the faces on either side of a
// cut keep their own copies of the vertices they share, as a scan exported in
// pieces stores them. `origin` gives each vertex the one it copies.
Scan split_at(const Scan& s, const std::vector<double>& cuts, std::vector<uint32_t>& origin) {
  Scan out;
  out.vertices = s.vertices;
  out.truth = s.truth;
  out.face_truth = s.face_truth;
  origin.resize(s.vertices.size());
  for (uint32_t v = 0; v < origin.size(); ++v) origin[v] = v;
  std::vector<int> first_slab(s.vertices.size(), -1);
  std::map<std::pair<uint32_t, int>, uint32_t> copy;
  for (const Tri& t : s.faces) {
    double cx = 0.0;
    for (uint32_t v : t) cx += s.vertices[v][0] / 3.0;
    int slab = 0;
    for (double c : cuts) slab += cx > c;
    Tri n = t;
    for (uint32_t& v : n) {
      if (first_slab[v] < 0) first_slab[v] = slab;
      if (first_slab[v] == slab) continue;
      auto [it, fresh] = copy.try_emplace({v, slab}, static_cast<uint32_t>(out.vertices.size()));
      if (fresh) {
        out.vertices.push_back(s.vertices[v]);
        out.truth.push_back(s.truth[v]);
        origin.push_back(v);
      }
      v = it->second;
    }
    out.faces.push_back(n);
  }
  return out;
}

struct Scores {
  double mean_iou = 0.0;
  double tsa = 0.0;  // mean over the true teeth of the vertex F1 score
  double face_accuracy = 0.0;
  std::map<uint16_t, double> iou;
};

// Per face: the label of two or three of its corners, else gum.
uint16_t face_label(const Tri& t, std::span<const uint16_t> labels) {
  const uint16_t x = labels[t[0]], y = labels[t[1]], z = labels[t[2]];
  return x == y || x == z ? x : (y == z ? y : 0);
}

double accuracy(const Scan& s, std::span<const uint16_t> face_labels) {
  size_t same = 0;
  for (size_t f = 0; f < s.faces.size(); ++f) same += face_labels[f] == s.face_truth[f];
  return double(same) / double(s.faces.size());
}

Scores score(const Scan& s, std::span<const uint16_t> labels) {
  Scores r;
  r.iou = qva_testkit::label_iou(s.truth, labels);
  std::map<uint16_t, std::array<size_t, 3>> c;  // truth, found, both
  for (size_t v = 0; v < labels.size(); ++v) {
    ++c[s.truth[v]][0];
    ++c[labels[v]][1];
    if (s.truth[v] == labels[v]) ++c[labels[v]][2];
  }
  size_t teeth = 0;
  for (const auto& [l, n] : c) {
    if (l == 0 || n[0] == 0) continue;
    ++teeth;
    r.mean_iou += r.iou.at(l);
    r.tsa += 2.0 * double(n[2]) / double(n[0] + n[1]);
  }
  r.mean_iou /= double(teeth);
  r.tsa /= double(teeth);
  std::vector<uint16_t> fl;
  for (const Tri& t : s.faces) fl.push_back(face_label(t, labels));
  r.face_accuracy = accuracy(s, fl);
  return r;
}

segmentation::Output segment(const Scan& s, std::span<const Seed> seeds, anatomy::Arch arch) {
  const segmentation::Input in{s.vertices, s.faces, seeds, nullptr, arch};
  auto out = segmentation::run(in, segmentation::Params{});
  EXPECT_TRUE(out) << out.error().message();
  return out ? std::move(*out) : segmentation::Output{};
}

std::string arch_name(anatomy::Arch a) { return a == anatomy::Arch::Upper ? "upper" : "lower"; }

qva_testkit::ArchFixture arch_of(anatomy::Arch arch, uint64_t faces) {
  qva_testkit::ArchParams ap;
  ap.arch = arch;
  ap.target_faces = faces;
  auto f = qva_testkit::make_arch(ap);
  EXPECT_TRUE(f) << f.error().message();
  return f ? std::move(*f) : qva_testkit::ArchFixture{};
}

// The arch cut across every other crown, through its seed, and segmented
// as stored and welded; above the simplification's target, so the welded
// scan is simplified too.
void seams_across_crowns(anatomy::Arch arch) {
  const qva_testkit::ArchFixture f = arch_of(arch, 36'000);
  const Scan welded = scan_of(f);
  ASSERT_GT(welded.faces.size(), segmentation::Params::kTargetFaces);
  std::vector<double> cuts;
  for (size_t i = 0; i < f.seeds.size(); i += 2) cuts.push_back(f.seeds[i].position[0]);
  std::vector<uint32_t> origin;
  const Scan split = split_at(welded, cuts, origin);
  ASSERT_GT(split.vertices.size(), welded.vertices.size() + 200);

  const segmentation::Output w = segment(welded, f.seeds, arch);
  const segmentation::Output p = segment(split, f.seeds, arch);
  ASSERT_EQ(p.labels.size(), split.vertices.size());
  const Scores sw = score(welded, w.labels), sp = score(split, p.labels);
  std::printf("%s split across %zu crowns (%zu copies): mean tooth IoU %.4f TSA %.4f; welded %.4f TSA %.4f\n",
              arch_name(arch).c_str(), cuts.size(), split.vertices.size() - welded.vertices.size(), sp.mean_iou,
              sp.tsa, sw.mean_iou, sw.tsa);
  EXPECT_NEAR(sp.mean_iou, sw.mean_iou, 0.01);
  EXPECT_NEAR(sp.tsa, sw.tsa, 0.01);
  EXPECT_EQ(p.teeth, f.seeds.size());
  // The copies of one position carry one label.
  size_t differ = 0;
  for (size_t v = 0; v < split.vertices.size(); ++v) differ += p.labels[v] != p.labels[origin[v]];
  EXPECT_EQ(differ, 0u);
}

TEST(SegmentationRealScan, UpperSeamsAcrossCrownsSegmentAsWelded) { seams_across_crowns(anatomy::Arch::Upper); }
TEST(SegmentationRealScan, LowerSeamsAcrossCrownsSegmentAsWelded) { seams_across_crowns(anatomy::Arch::Lower); }

// Scans within the simplification's target are partitioned as they are:
// carrying the labels to themselves must not cost accuracy.
TEST(SegmentationRealScan, SmallScansKeepTheirFirstPartition) {
  for (uint64_t faces : {uint64_t{10'000}, uint64_t{30'000}})
    for (anatomy::Arch arch : {anatomy::Arch::Upper, anatomy::Arch::Lower}) {
      const qva_testkit::ArchFixture f = arch_of(arch, faces);
      const Scan s = scan_of(f);
      ASSERT_LE(s.faces.size(), segmentation::Params::kTargetFaces);
      const segmentation::Output out = segment(s, f.seeds, arch);
      ASSERT_EQ(out.face_labels.size(), s.faces.size());
      const double first = accuracy(s, out.face_labels);
      const Scores unrefined = score(s, out.unrefined_labels), final = score(s, out.labels);
      std::printf("%s %zu faces: face accuracy first %.4f transferred %.4f final %.4f; mean tooth IoU %.4f TSA %.4f\n",
                  arch_name(arch).c_str(), s.faces.size(), first, unrefined.face_accuracy, final.face_accuracy,
                  final.mean_iou, final.tsa);
      // Vertex labels cannot carry every face label of a border (a face
      // reads the label of two corners): half a point is left for that.
      EXPECT_GE(unrefined.face_accuracy, first - 0.005);
      EXPECT_GE(final.face_accuracy, first - 0.005);
    }
}

enum class Place : uint8_t { Centre, Cusp, Margin };

// One seed per tooth: the fixture's (occlusal centre), the highest point of
// the buccal half of the crown, or the most buccal point about a millimetre
// above the margin.
std::vector<Seed> placed(const qva_testkit::ArchFixture& f, const Scan& s, Place where) {
  if (where == Place::Centre) return f.seeds;
  double mx = 0.0, my = 0.0;
  for (const Seed& q : f.seeds) {
    mx += q.position[0] / double(f.seeds.size());
    my += q.position[1] / double(f.seeds.size());
  }
  std::vector<Seed> out;
  for (Seed q : f.seeds) {
    double ox = q.position[0] - mx, oy = q.position[1] - my;
    const double len = std::hypot(ox, oy);
    ox /= len;
    oy /= len;
    auto outward = [&](const Vec3& p) { return (p[0] - q.position[0]) * ox + (p[1] - q.position[1]) * oy; };
    double zmin = 1e9;
    for (size_t v = 0; v < s.vertices.size(); ++v)
      if (s.truth[v] == q.fdi.get() && outward(s.vertices[v]) > 0.0) zmin = std::min(zmin, s.vertices[v][2]);
    double best = -1e9;
    for (size_t v = 0; v < s.vertices.size(); ++v) {
      const Vec3& p = s.vertices[v];
      if (s.truth[v] != q.fdi.get() || outward(p) <= 0.0) continue;
      const bool ok = where == Place::Cusp || (p[2] >= zmin + 0.8 && p[2] <= zmin + 1.5);
      const double key = where == Place::Cusp ? p[2] : outward(p);
      if (ok && key > best) {
        best = key;
        q.position = p;
      }
    }
    out.push_back(q);
  }
  return out;
}

// Gum is fixed far from the seed line through the marks; a mark off the
// crown's centre bends that line, and the crown's far side must not be
// taken for gum. Against the marks at the centres, on the 30,000-face arch.
void seeds_anywhere(anatomy::Arch arch, Place where) {
  const char* names[] = {"centre", "cusp", "margin"};
  const qva_testkit::ArchFixture f = arch_of(arch, 30'000);
  const Scan s = scan_of(f);
  double centre_mean = 0.0;
  for (Place at : {Place::Centre, where}) {
    const std::vector<Seed> seeds = placed(f, s, at);
    double off = 0.0;
    for (size_t i = 0; i < seeds.size(); ++i)
      off = std::max(off, std::hypot(seeds[i].position[0] - f.seeds[i].position[0],
                                     seeds[i].position[1] - f.seeds[i].position[1]));
    const segmentation::Output out = segment(s, seeds, arch);
    const Scores r = score(s, out.labels);
    std::printf("%s seeds at %s (up to %.1f mm off centre): mean tooth IoU %.4f TSA %.4f gum %.4f; per tooth",
                arch_name(arch).c_str(), names[int(at)], off, r.mean_iou, r.tsa, r.iou.count(0) ? r.iou.at(0) : 0.0);
    double lowest = 1.0;
    for (const auto& [l, x] : r.iou)
      if (l != 0) {
        std::printf(" %u:%.2f", unsigned(l), x);
        lowest = std::min(lowest, x);
      }
    std::printf("\n");
    if (at == Place::Centre) centre_mean = r.mean_iou;
    EXPECT_EQ(out.teeth, f.seeds.size()) << names[int(at)];
    EXPECT_GT(lowest, 0.75) << names[int(at)];
    EXPECT_NEAR(r.mean_iou, centre_mean, 0.01) << names[int(at)];
  }
}

TEST(SegmentationRealScan, UpperSeedsOnTheCusps) { seeds_anywhere(anatomy::Arch::Upper, Place::Cusp); }
TEST(SegmentationRealScan, UpperSeedsNearTheMargin) { seeds_anywhere(anatomy::Arch::Upper, Place::Margin); }
TEST(SegmentationRealScan, LowerSeedsOnTheCusps) { seeds_anywhere(anatomy::Arch::Lower, Place::Cusp); }
TEST(SegmentationRealScan, LowerSeedsNearTheMargin) { seeds_anywhere(anatomy::Arch::Lower, Place::Margin); }

}  // namespace
