/*
 * Checks the generator of demonstration arches, from its random draws to the written STL file.
 * Arches are generated from parameters and a seed, then compared with the truth the generator
 * reports for its teeth, with fixed amplitudes and with a pinned digest. Tooth and gum meshes are
 * also tested alone for closed surfaces and known heights, and the parameters for their JSON form
 * and error texts. Several checks rely on the vertex layout, with teeth first in equal blocks and
 * the gum last, so a change of layout or mesh resolution affects them together.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "qv_base/blake3.hpp"
#include "qv_mesh/sink.hpp"
#include "qv_mesh/stl.hpp"
#include "qva_algo/demo.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::demo;

// Degrees to radians, pi / 180.
constexpr double kDeg = 0.017453292519943295;

// BLAKE3 of the positions, faces and labels.
std::string digest(const DemoArch& d) {
  // Hashes the raw bytes in memory, so the digest depends on element layout and byte order as well
  // as on the values. Seeds and truth are not part of it. The mesh must carry vertex labels, as
  // they are read without a check.
  qv_base::Blake3 h;
  auto feed = [&](const void* p, size_t n) { h.update(std::span(static_cast<const uint8_t*>(p), n)); };
  feed(d.mesh.vertices.data(), d.mesh.vertices.size() * sizeof(qv_mesh::Vec3f));
  feed(d.mesh.faces.data(), d.mesh.faces.size() * sizeof(qv_mesh::Face));
  feed(d.mesh.vertex_labels->data(), d.mesh.vertex_labels->size() * sizeof(uint16_t));
  std::string hex;
  for (uint8_t b : h.finalize()) {
    static const char* d = "0123456789abcdef";
    // High half of the byte first, so 0xfe becomes "fe".
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  return hex;
}

std::vector<int> numbers(const DemoArch& d) {
  std::vector<int> out;
  for (const auto& s : d.seeds) out.push_back(s.fdi.get());
  return out;
}

TEST(DemoDraws, SplitMixSeedingAndXoshiro) {
  // SplitMix64 of seed 0 starts 0xE220A8397B1DCDAF, ..., 0xF88BB8A8724C81EC;
  // the first xoshiro256++ output is rotl(s0 + s3, 23) + s0.
  const uint64_t s0 = 0xE220A8397B1DCDAFull, s3 = 0xF88BB8A8724C81ECull;
  // The sum is meant to wrap modulo 2^64. The two shifts in the check below add up to 64, which
  // makes them a left rotation by 23.
  const uint64_t sum = s0 + s3;
  SeededDraws a(0), b(0), c(1);
  EXPECT_EQ(a.next(), ((sum << 23) | (sum >> 41)) + s0);
  // Skips b's first draw so that it is level with a; from there the two generators of the same
  // seed must agree.
  b.next();
  EXPECT_EQ(a.next(), b.next());
  EXPECT_NE(a.next(), c.next());
  // The range is half open: 0 may occur, 1 may not.
  for (int i = 0; i < 1000; ++i) {
    const double u = a.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(DemoArch, DeterministicForASeed) {
  const DemoArch a = run(Params{}), b = run(Params{});
  EXPECT_EQ(digest(a), digest(b));
  EXPECT_EQ(a.truth, b.truth);
  Params other;
  other.seed = 8;
  // Guards against a seed that is accepted but never used.
  EXPECT_NE(digest(run(other)), digest(a));
  // Pinned: the built-in sample case must not change unnoticed.
  EXPECT_EQ(digest(a), "fe47b8d73ee5d32511fdbdb1e4bbab58c0c06f4740124b7d283df11cbcaf1879");
}

TEST(DemoArch, DefaultsLayout) {
  const DemoArch d = run(Params{});
  EXPECT_EQ(d.arch, Arch::Lower);
  // Seeds run around the arch from the patient's right molars to the left ones, unlike the vertex
  // blocks below, which start at the midline on each side. Without third molars there are 14.
  EXPECT_EQ(numbers(d), (std::vector<int>{47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37}));
  ASSERT_EQ(d.truth.size(), 14u);
  const size_t teeth_vertices = 14 * 1106;
  ASSERT_TRUE(d.mesh.vertex_labels);
  const auto& labels = *d.mesh.vertex_labels;
  ASSERT_EQ(labels.size(), d.mesh.vertices.size());
  ASSERT_GT(d.mesh.vertices.size(), teeth_vertices + 40);
  // Whatever follows the teeth is gum: cross-sections of 40 points plus two single vertices. A
  // closed triangle surface has 2 * (V - 2) faces, which gives the gum term of the face count.
  EXPECT_EQ((d.mesh.vertices.size() - teeth_vertices - 2) % 40, 0u);
  EXPECT_EQ(d.mesh.faces.size(), 14 * 2208 + (d.mesh.vertices.size() - teeth_vertices - 2) * 2);
  EXPECT_FALSE(d.mesh.normals || d.mesh.face_labels || d.mesh.vertex_colors);
  // Teeth first, in processing order (right side from the incisor back),
  // then the gum labelled 0.
  const int order[] = {41, 42, 43, 44, 45, 46, 47, 31, 32, 33, 34, 35, 36, 37};
  // Integer division finds the tooth of a vertex: 1105 / 1106 is 0, tooth 41, and 1106 / 1106 is
  // 1, tooth 42. The test against teeth_vertices also keeps the index inside the table of 14.
  for (size_t i = 0; i < labels.size(); ++i)
    ASSERT_EQ(labels[i], i < teeth_vertices ? order[i / 1106] : 0) << i;
  for (const auto& s : d.seeds) {
    EXPECT_EQ(s.position, d.truth.at(s.fdi).position);
    // Lower arch: the patient's right towards +x; incisors towards +y.
    EXPECT_EQ(s.position[0] > 0, anatomy::is_right(s.fdi)) << s.fdi.get();
  }
  EXPECT_GT(d.truth.at(*qv_case::Fdi::try_from(41)).position[1], d.truth.at(*qv_case::Fdi::try_from(47)).position[1]);
  // Gum faces come last, and their indices must have been shifted past the tooth vertices. An
  // unshifted face would join gum to a tooth.
  for (uint32_t i : d.mesh.faces.back()) EXPECT_GE(i, teeth_vertices);
}

TEST(DemoArch, SeverityOnlyScalesTheDraws) {
  Params mild, severe;
  mild.severity = Severity::Mild;
  severe.severity = Severity::Severe;
  mild.seed = severe.seed = 12345;
  const DemoArch a = run(mild), b = run(severe);
  for (const auto& [f, t] : a.truth) {
    // Dividing by the amplitude of each severity recovers the underlying draw, which the shared
    // seed makes equal: a draw of 0.5 turns a tooth by 4 degrees when mild and by 15 when severe.
    // Torque is left out because it also carries a fixed bias that does not scale.
    const ToothTruth& u = b.truth.at(f);
    EXPECT_NEAR(t.rotation_deg / 8, u.rotation_deg / 30, 1e-12);
    EXPECT_NEAR(t.tip_deg / 2, u.tip_deg / 6, 1e-12);
    EXPECT_NEAR(t.shift_mm / 0.6, u.shift_mm / 2.0, 1e-12);
  }
  EXPECT_EQ(debug_name(Severity::Moderate), "Moderate");
}

TEST(DemoArch, AmplitudesSignsAndBiases) {
  struct Amp {
    Severity s;
    double rot, tip, shift, vert;
  };
  const Amp amps[] = {{Severity::Mild, 8, 2, 0.6, 0.4}, {Severity::Moderate, 18, 4, 1.2, 0.7},
                      {Severity::Severe, 30, 6, 2.0, 1.1}};
  for (const Amp& amp : amps)
    for (Arch arch : {Arch::Lower, Arch::Upper})
      for (uint64_t seed : {0ull, 3ull, 99ull}) {
        // Third molars are switched on, so position 8 is covered and the arch has 16 teeth.
        Params p{arch, amp.s, seed, true};
        const DemoArch d = run(p);
        ASSERT_EQ(d.truth.size(), 16u);
        for (const auto& [f, t] : d.truth) {
          const unsigned pos = anatomy::position(f);
          // Torque is a draw around a fixed lean of 10 degrees from position 6 back, 5 for
          // positions 4 and 5 and none in front, with the sign reversed in the upper arch. A
          // severe lower first molar thus lies between 4 and 16 degrees.
          const double bias = (pos >= 6 ? 10.0 : pos >= 4 ? 5.0 : 0.0) * (arch == Arch::Lower ? 1 : -1);
          EXPECT_LE(std::abs(t.rotation_deg), amp.rot);
          EXPECT_LE(std::abs(t.tip_deg), amp.tip);
          EXPECT_LE(std::abs(t.torque_deg - bias), amp.tip);
          EXPECT_LE(std::abs(t.vertical_mm), amp.vert);
          // Index within the side is position - 1: even indices shift out.
          const double scale = (pos == 6 || pos == 7) ? 0.3 : 1.0;
          const double sign = (pos - 1) % 2 == 0 ? 1.0 : -1.0;
          // Neighbours shift to opposite sides, and never by less than 40 percent of the
          // amplitude. In the severe case position 3 moves out by 0.8 to 2.0 mm, while position 6,
          // scaled by 0.3, moves in by 0.24 to 0.6 mm.
          EXPECT_GE(t.shift_mm * sign, 0.4 * amp.shift * scale - 1e-12) << f.get();
          EXPECT_LE(t.shift_mm * sign, amp.shift * scale + 1e-12) << f.get();
        }
        // Upper arch: the patient's right towards -x.
        for (const auto& s : d.seeds) EXPECT_EQ(s.position[0] > 0, anatomy::is_right(s.fdi) == (arch == Arch::Lower));
      }
}

TEST(DemoArch, IdealArchDepth) {
  auto teeth = [](Arch a) {
    std::vector<qv_case::Fdi> out;
    for (auto f : anatomy::arch_order(a))
      if (anatomy::position(f) != 8) out.push_back(f);
    return out;
  };
  // At the midline both factors of the beta curve are one half, so their product is 0.25, and
  // 3.0314 * 0.25^0.8 is very nearly 1. The depth is therefore about 45 mm.
  EXPECT_NEAR(ideal_arch(Arch::Upper, teeth(Arch::Upper)).point(0)[1], 45 * 3.0314 * std::pow(0.25, 0.8), 1e-6);
  const auto lower = ideal_arch(Arch::Lower, teeth(Arch::Lower));
  EXPECT_NEAR(lower.point(0)[1], 44.65, 0.05);
  // The parameter s is 0 at the front, so a point near the end of one side projects to roughly the
  // length of that side.
  EXPECT_NEAR(lower.project({0.999 * 25, 0}), 54.0, 1e-3);
}

// The placement of each tooth, recovered from its vertices and the local
// tooth mesh, against the truth the generator reports.
TEST(DemoArch, GroundTruthMatchesTheMesh) {
  for (Arch arch : {Arch::Lower, Arch::Upper}) {
    Params p;
    p.arch = arch;
    p.severity = Severity::Severe;
    p.seed = 2024;
    const DemoArch d = run(p);
    std::vector<qv_case::Fdi> teeth;
    for (const auto& [f, t] : d.truth) teeth.push_back(f);
    // The truth map is walked in its own key order, so the teeth are first put into arch order
    // before the curve is rebuilt.
    const auto curve = ideal_arch(arch, anatomy::arch_sequence(teeth, arch));
    const auto& labels = *d.mesh.vertex_labels;
    for (const auto& [f, truth] : d.truth) {
      const ToothMesh local = tooth_mesh(f, 48);
      // Finds the start of the tooth's block. Vertex i of the local mesh then pairs with first +
      // i, which holds only while the generator keeps the vertex order of tooth_mesh.
      size_t first = 0;
      while (labels[first] != f.get()) ++first;
      Eigen::Vector3d lm = Eigen::Vector3d::Zero(), wm = Eigen::Vector3d::Zero();
      const size_t n = local.vertices.size();
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(labels[first + i], f.get());
        const auto& w = d.mesh.vertices[first + i];
        lm += Eigen::Vector3d(local.vertices[i][0], local.vertices[i][1], local.vertices[i][2]);
        wm += Eigen::Vector3d(w[0], w[1], w[2]);
      }
      lm /= double(n);
      wm /= double(n);
      // Least-squares rotation between paired point sets: the centred pairs are summed as world
      // times local transposed, and U * V^T of its decomposition turns local directions into world
      // ones.
      Eigen::Matrix3d cross = Eigen::Matrix3d::Zero();
      for (size_t i = 0; i < n; ++i) {
        const auto& w = d.mesh.vertices[first + i];
        cross += (Eigen::Vector3d(w[0], w[1], w[2]) - wm) *
                 (Eigen::Vector3d(local.vertices[i][0], local.vertices[i][1], local.vertices[i][2]) - lm).transpose();
      }
      Eigen::JacobiSVD<Eigen::Matrix3d> svd(cross, Eigen::ComputeFullU | Eigen::ComputeFullV);
      const Eigen::Matrix3d M = svd.matrixU() * svd.matrixV().transpose();
      // U * V^T could also be a reflection, so the determinant is checked before M is used as a
      // rotation.
      ASSERT_NEAR(M.determinant(), 1.0, 1e-9);
      const Eigen::Vector3d T = wm - M * lm;
      const Eigen::Vector3d apex = T + M * Eigen::Vector3d(local.apex[0], local.apex[1], local.apex[2]);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(apex[k], truth.position[k], 1e-4) << f.get();
      // T is where the local origin ends up, so its height is the vertical offset alone, whatever
      // the tooth's tilt.
      EXPECT_NEAR(T[2], truth.vertical_mm, 1e-4) << f.get();
      // The long axis leans by tip and torque together.
      const double tilt = std::acos(M(2, 2));
      // M(2, 2) is the cosine of the angle between the tooth's axis and z, and two successive
      // leans multiply their cosines. A tip of 3 and a torque of 4 degrees together lean by about
      // 5.
      EXPECT_NEAR(tilt, std::acos(std::cos(truth.tip_deg * kDeg) * std::cos(truth.torque_deg * kDeg)), 1e-4);
      // The mesio-distal axis turns by the rotation against the arch
      // direction towards increasing s, measured at the tooth.
      const double s = curve.project({T[0], T[1]});
      const Vec2 tan = curve.tangent(s, 0.05);
      // Signed angle in plan from the arch tangent to the tooth's local x axis, the first column
      // of M: atan2 of their cross and dot products. With the tangent along +x, an axis at +10
      // degrees gives +10.
      const double ang = std::atan2(tan[0] * M(1, 0) - tan[1] * M(0, 0), tan[0] * M(0, 0) + tan[1] * M(1, 0));
      EXPECT_NEAR(ang / kDeg, truth.rotation_deg, 1.0) << f.get();
      // Off the arch line by the shift (less the chord's sagitta).
      const Vec2 at = curve.point(s), out = curve.normal_out(s);
      const double off = (T[0] - at[0]) * out[0] + (T[1] - at[1]) * out[1];
      EXPECT_NEAR(off, truth.shift_mm, 1.0) << f.get();
      // The measured offset may fall short of the shift, as the curve bends away from its chord,
      // but may hardly exceed it. Hence the tight bound on this side only.
      EXPECT_LT(off, truth.shift_mm + 0.05) << f.get();
    }
  }
}

TEST(DemoMeshes, ToothShapes) {
  using qv_case::Fdi;
  for (int n : {11, 13, 15, 16, 26, 36, 41, 48}) {
    const ToothMesh m = tooth_mesh(*Fdi::try_from(static_cast<uint8_t>(n)), 48);
    EXPECT_EQ(m.vertices.size(), 1106u);
    EXPECT_EQ(m.faces.size(), 2208u);
    // Closed: every edge is shared by exactly two faces, once each way.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    // Edges are counted with their direction. One use each way means that neighbouring faces wind
    // consistently and that no hole is left.
    for (const auto& f : m.faces)
      for (int k = 0; k < 3; ++k) ++edges[{f[k], f[(k + 1) % 3]}];
    for (const auto& [e, c] : edges) {
      ASSERT_EQ(c, 1);
      ASSERT_TRUE(edges.count({e.second, e.first}));
    }
    // The vertex order is fixed: rings of 48 points starting at the root's end, at -4 and then -2,
    // with the single closing vertex of the root last.
    EXPECT_EQ(m.vertices.back(), (Vec3{0, 0, -4}));
    EXPECT_EQ(m.vertices[0][2], -4.0);
    EXPECT_EQ(m.vertices[48][2], -2.0);
  }
  EXPECT_DOUBLE_EQ(tooth_mesh(*Fdi::try_from(11), 48).apex[2], 9.0);
  const double H = 8.5 - 1.5;
  // The apex is 80 percent of the height plus 20 percent scaled by the cap value at the centre:
  // with H = 7 that is 5.6 + 0.83, about 6.43.
  EXPECT_DOUBLE_EQ(tooth_mesh(*Fdi::try_from(15), 48).apex[2], 0.8 * H + 0.2 * H * 0.5924906999536521);
  EXPECT_NEAR(cap(CrownClass::Premolar, 0, 0, false), 0.5924906999536521, 1e-15);
  EXPECT_NEAR(cap(CrownClass::Molar, 0, 0, true), 0.5087111873197467, 1e-15);
  // Root rings are 0.95 of the neck ring.
  const ToothMesh c = tooth_mesh(*Fdi::try_from(23), 48);
  // Compares the same point of the first and the third ring; index 2 * 48 + 5 is point 5 of the
  // neck.
  EXPECT_NEAR(c.vertices[5][0], 0.95 * c.vertices[2 * 48 + 5][0], 1e-12);
  // Highest cusps: +y for a lower molar, -y for an upper one.
  for (int n : {36, 26}) {
    const ToothMesh m = tooth_mesh(*Fdi::try_from(static_cast<uint8_t>(n)), 48);
    size_t top = 0;
    for (size_t i = 0; i < m.vertices.size(); ++i)
      if (m.vertices[i][2] > m.vertices[top][2]) top = i;
    EXPECT_EQ(m.vertices[top][1] > 0, n == 36) << n;
    // The apex is the middle of the chewing surface, so on a molar the cusps must rise above it.
    EXPECT_GT(m.vertices[top][2], m.apex[2]);
  }
  EXPECT_EQ(crown_class(0), CrownClass::Incisor);
  EXPECT_EQ(crown_class(3), CrownClass::Canine);
  EXPECT_EQ(crown_class(5), CrownClass::Premolar);
  EXPECT_EQ(crown_class(8), CrownClass::Molar);
}

TEST(DemoMeshes, GumBand) {
  const auto curve = archform::curve_from_model(archform::Beta{50, 40, 0}, 25, false);
  const GumMesh g = gum_mesh(curve, -20, 17.2, 0.5, 6.8, 12);
  // Here 37.7 / 0.5 = 75.4 rounds up to 76 sections, which means 3042 vertices and 6080 faces.
  const size_t N = static_cast<size_t>(std::ceil((17.2 - -20 + 0.5) / 0.5));
  ASSERT_EQ(g.vertices.size(), 40 * N + 2);
  ASSERT_EQ(g.faces.size(), 80 * N);
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (const auto& f : g.faces)
    for (int k = 0; k < 3; ++k) ++edges[{f[k], f[(k + 1) % 3]}];
  for (const auto& [e, c] : edges) ASSERT_EQ(c, 1);
  // Outward: positive signed volume.
  double vol = 0;
  // Each triple product is six times the signed volume between a face and the origin. For a closed
  // surface the sum is positive when the faces wind outwards; the factor of six does not matter
  // for the sign.
  for (const auto& f : g.faces) vol += dot(g.vertices[f[0]], cross(g.vertices[f[1]], g.vertices[f[2]]));
  EXPECT_GT(vol, 0);
  for (const Vec3& v : g.vertices) {
    EXPECT_LE(v[2], 1e-12);
    EXPECT_GE(v[2], -12 - 1e-12);
  }
}

TEST(DemoParams, Json) {
  using qv_json::parse;
  EXPECT_EQ(*read_params(*parse("{}")), Params{});
  // Parameters may come as an object or as an array in field order, and whatever is left out keeps
  // its default.
  EXPECT_EQ(*read_params(*parse("[]")), Params{});
  const Params full{Arch::Upper, Severity::Severe, 9, true};
  EXPECT_EQ(*read_params(*parse(R"({"arch":"upper","severity":"severe","seed":9,"third_molars":true})")), full);
  // An enum value may also be written as an object with the variant as key and null as value.
  EXPECT_EQ(*read_params(*parse(R"(["upper",{"severe":null},9,true])")), full);
  struct Row {
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {R"({"colour":1})", "unknown field `colour`, expected one of `arch`, `severity`, `seed`, `third_molars`"},
      {R"(["lower","mild",1,false,5])", "invalid length 5, expected fewer elements in array"},
      {R"({"seed":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"seed":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"severity":"extreme"})", "unknown variant `extreme`, expected one of `mild`, `moderate`, `severe`"},
      {R"("lower")", "invalid type: string \"lower\", expected struct Params"},
  };
  for (const Row& r : rows) EXPECT_EQ(read_params(*parse(r.text)).error().message(), r.error) << r.text;
  // A repeated key is refused by the parser itself, before read_params sees anything.
  EXPECT_EQ(parse(R"({"seed":1,"seed":2})").error().message(), "duplicate field `seed`");
  const auto s = params_schema();
  EXPECT_EQ(s["title"], "Params");
  EXPECT_EQ(s["properties"]["seed"]["default"], 7);
  EXPECT_EQ(s["properties"]["arch"]["default"], "lower");
  EXPECT_EQ(s["$defs"]["Severity"]["oneOf"][1]["description"], "Rotations up to 18°, 5 mm of crowding.");
  EXPECT_EQ(s["$defs"]["Arch"]["description"], "An arch.");
}

// Writes the demonstration arch as binary STL and reads it back. With
// QV_DEMO_STL set, the model is also written to that path (the repository's
// sample scan); QV_DEMO_STL_PARAMS may give its parameters as JSON, such as
// {"arch":"upper","seed":7}.
TEST(DemoArch, BinaryStl) {
  // Without the environment variable these stay at the defaults. Bad JSON or bad parameters end
  // the test before a file is written.
  Params params;
  if (const char* text = std::getenv("QV_DEMO_STL_PARAMS")) {
    auto v = qv_json::parse(text);
    ASSERT_TRUE(v) << v.error().message();
    auto p = read_params(*v);
    ASSERT_TRUE(p) << p.error().message();
    params = *p;
  }
  const DemoArch d = run(params);
  std::vector<uint8_t> bytes;
  qv_mesh::io::VectorSink sink(bytes);
  ASSERT_TRUE(qv_mesh::io::stl::write_binary(sink, d.mesh));
  // A binary STL has an 80-byte header and a 4-byte count, then 50 bytes for each triangle: twelve
  // 32-bit floats and a 2-byte attribute.
  EXPECT_EQ(bytes.size(), 84 + 50 * d.mesh.faces.size());
  auto back = qv_mesh::io::stl::read_binary(bytes);
  ASSERT_TRUE(back);
  // STL shares no vertices, so three corners come back for each face. Corner 1 is the second
  // vertex of the first face and must match exactly, without tolerance.
  ASSERT_EQ(back->size(), 3 * d.mesh.faces.size());
  const auto& f0 = d.mesh.faces[0];
  EXPECT_EQ((*back)[1], d.mesh.vertices[f0[1]]);
  // Runs after the read-back checks and writes the same bytes. A stream that failed to open also
  // fails the final check, as good() is then false.
  if (const char* out = std::getenv("QV_DEMO_STL")) {
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << out;
  }
}

}  // namespace
