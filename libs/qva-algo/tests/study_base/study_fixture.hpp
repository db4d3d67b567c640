/*
 * Builds one upper and lower arch pair per test process and hands it out as study inputs, with
 * labels taken from the meshes and frames fitted to their vertices and seeds. Separately, it runs
 * the admesh command on a mesh and returns the printed text, from which single numbers are then
 * read by label.
 */
#pragma once
// The scan-like pair in occlusion as study-model inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

#include "qv_mesh/io.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/study_base/study_base.hpp"
#include "qva_testkit/pair.hpp"

namespace qva_algo::study_base::testing {

struct PairInput {
  qva_testkit::ArchPair pair;
  std::vector<uint16_t> upper_labels, lower_labels;
  frame::ArchFrame upper_frame, lower_frame;

  // The result points at this object's mesh, so the PairInput must outlive it.
  ArchInput upper() const { return {&pair.upper.mesh, upper_labels, upper_frame}; }
  ArchInput lower() const { return {&pair.lower.mesh, lower_labels, lower_frame}; }
};

inline frame::ArchFrame frame_of(const qva_testkit::ArchFixture& f, anatomy::Arch arch) {
  std::vector<Vec3> pts;
  for (const auto& v : f.mesh.vertices) pts.push_back({v[0], v[1], v[2]});
  auto fr = frame::run(frame::FrameInput{pts, f.seeds, arch, false});
  // EXPECT records a failed fit without stopping, so a default frame is still returned.
  EXPECT_TRUE(fr.has_value());
  return fr ? fr->arch_frame : frame::ArchFrame{};
}

inline const PairInput& pair_input() {
  // Built on the first call and then shared by the tests of the process, hence const.
  static const PairInput p = [] {
    PairInput in;
    in.pair = *qva_testkit::make_pair({.seed = 3, .target_faces = 6'000});
    in.upper_labels = *in.pair.upper.mesh.vertex_labels;
    in.lower_labels = *in.pair.lower.mesh.vertex_labels;
    in.upper_frame = frame_of(in.pair.upper, anatomy::Arch::Upper);
    in.lower_frame = frame_of(in.pair.lower, anatomy::Arch::Lower);
    return in;
  }();
  return p;
}

// admesh's report of a mesh, or empty when admesh is missing.
inline std::string admesh_report(const qv_mesh::TriMesh& m, const std::string& name) {
  if (std::system("command -v admesh > /dev/null 2>&1") != 0) return {};
  // The process id keeps test processes running in parallel from overwriting each other's files.
  const std::string stl = ::testing::TempDir() + "qv_study_" + name + "_" + std::to_string(::getpid()) + ".stl";
  const std::string txt = stl + ".txt";
  if (!qv_mesh::io::write(stl, m, qv_mesh::io::MeshFormat::Stl)) return "STL write failed";
  const std::string cmd = "admesh " + stl + " > " + txt + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return "admesh failed";
  std::ifstream in(txt);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(stl.c_str());
  std::remove(txt.c_str());
  return all;
}

// Reads the number after the first colon that follows the label: "Volume : 12.5" gives 12.5. A
// report without the label, such as the empty one, gives -1.
inline double admesh_value(const std::string& report, const std::string& label) {
  const auto p = report.find(label);
  if (p == std::string::npos) return -1;
  return std::atof(report.c_str() + report.find(':', p) + 1);
}

}  // namespace qva_algo::study_base::testing
