/*
 * Copies a testkit mesh's vertices into Vec3 form, builds a Scan over them and hands both out with
 * the fixture by const reference, so a test that repaints labels works on its own copy.
 */
#pragma once
// The fused test arches as the manual tools see them, built once per process.
#include <memory>
#include <vector>

#include "qva_algo/manual/scan.hpp"
#include "qva_testkit/arch.hpp"

namespace manual_fixtures {

struct FusedArch {
  const qva_testkit::ArchFixture* fixture = nullptr;
  std::vector<qva_algo::Vec3> vertices;
  std::unique_ptr<qva_algo::manual::Scan> scan;
  const std::vector<uint16_t>& truth() const { return *fixture->mesh.vertex_labels; }
};

inline const FusedArch& fused(qva_testkit::Arch arch) {
  auto build = [](qva_testkit::Arch a) {
    auto f = std::make_unique<FusedArch>();
    f->fixture = &qva_testkit::test_arch(a);
    for (const auto& p : f->fixture->mesh.vertices) f->vertices.push_back({p[0], p[1], p[2]});
    f->scan = std::make_unique<qva_algo::manual::Scan>(
        qva_algo::manual::Scan::make(f->vertices, f->fixture->mesh.faces).value());
    return f;
  };
  // The first call builds both arches, whichever is asked for; later calls just pick one.
  static const std::unique_ptr<FusedArch> upper = build(qva_testkit::Arch::Upper);
  static const std::unique_ptr<FusedArch> lower = build(qva_testkit::Arch::Lower);
  return arch == qva_testkit::Arch::Upper ? *upper : *lower;
}

}  // namespace manual_fixtures
