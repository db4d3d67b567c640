#pragma once
// The fused fixture pair as a case of two confirmed scans, for the teeth
// command tests.
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "import/cases.hpp"
#include "qv_jobs/jobs.hpp"
#include "qva_testkit/pair.hpp"

namespace qva_module_test {

inline const qva_testkit::ArchPair& pair() {
  static const qva_testkit::ArchPair p = *qva_testkit::make_pair({});
  return p;
}

inline qv_mesh::TriMesh bare(qv_mesh::TriMesh m) {
  m.vertex_labels.reset();
  m.face_labels.reset();
  return m;
}

// With `with_seeds` the true tooth marks of both arches.
inline qv_case::CaseState pair_case(bool with_seeds) {
  qv_case::CaseState c(qv_case::Case::make("P"));
  place(c, bare(pair().upper.mesh), qv_case::ScanRole::Upper, qv_case::RoleSource::Explicit, "upper.stl");
  place(c, bare(pair().lower.mesh), qv_case::ScanRole::Lower, qv_case::RoleSource::Explicit, "lower.stl");
  if (with_seeds) {
    qva_model::AlignersState s;
    for (const auto& sd : pair().upper.seeds) s.seeds.push_back(sd);
    for (const auto& sd : pair().lower.seeds) s.seeds.push_back(sd);
    put(c, s);
  }
  return c;
}

// The pair with the true marks and, for the listed arches, the true labels.
inline qv_case::CaseState labelled_pair(std::initializer_list<qv_case::ScanRole> roles) {
  qv_case::CaseState c = pair_case(true);
  qva_model::AlignersState s = aligners(c);
  for (qv_case::ScanRole r : roles) {
    const auto& fx = r == qv_case::ScanRole::Upper ? pair().upper : pair().lower;
    qv_mesh::TriMesh m = bare(fx.mesh);
    m.vertex_labels = fx.mesh.vertex_labels;
    s.labels[r] = c.blobs.insert(std::move(m));
  }
  put(c, s);
  return c;
}

// The labels of the arch's scan kept only for `teeth` (the others gum):
// fewer teeth to close keeps the tests short.
inline void only_teeth(qv_case::CaseState& c, qv_case::ScanRole role, const std::set<uint16_t>& teeth) {
  qva_model::AlignersState s = aligners(c);
  auto m = **c.blobs.require(s.labels.at(role));
  for (auto& l : *m.vertex_labels)
    if (!teeth.contains(l)) l = 0;
  s.labels[role] = c.blobs.insert(std::move(m));
  put(c, s);
  c.blobs.retain_only(c.referenced_blobs());
}

// The job's progress seen from another thread: `cancel_when` cancels the
// job the first time it holds for the progress.
struct Watch {
  const qv_jobs::JobCtx& ctx;
  std::function<bool(const qv_jobs::Progress&)> cancel_when;
  std::atomic<bool> stop{false};
  std::thread thread;
  Watch(const qv_jobs::JobCtx& c, std::function<bool(const qv_jobs::Progress&)> f) : ctx(c), cancel_when(std::move(f)) {
    thread = std::thread([this] {
      while (!stop.load()) {
        if (cancel_when(ctx.progress())) {
          ctx.cancel_token().cancel();
          return;
        }
        std::this_thread::yield();
      }
    });
  }
  ~Watch() {
    stop = true;
    thread.join();
  }
};

inline std::set<uint8_t> truth_teeth(const qva_testkit::ArchFixture& f) {
  std::set<uint8_t> out;
  for (const auto& sd : f.seeds) out.insert(sd.fdi.get());
  return out;
}

}  // namespace qva_module_test
