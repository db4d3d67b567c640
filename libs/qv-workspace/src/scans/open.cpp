#include "qv_workspace/scans/open.hpp"

#include <algorithm>

#include "qva_algo/scan_base/scan_base.hpp"

namespace qv_workspace::scans {

std::optional<bool> OpenScans::get(const qv_case::BlobRef& mesh, const qv_case::CaseState& state,
                                   qv_jobs::JobSystem& jobs) {
  auto [it, fresh] = entries_.try_emplace(mesh);
  Entry& e = it->second;
  if (fresh) {
    qv_case::MeshPtr m = state.mesh(mesh);
    if (!m) {
      e.open = false;
    } else {
      ++started_;
      e.job = jobs.spawn("ws-job-open-test", [m](const qv_jobs::JobCtx&) { return qva_algo::scan_base::is_open(*m); });
    }
  }
  if (!e.open && e.job && e.job->is_finished()) {
    auto taken = e.job->try_take();
    // A test that failed says nothing about the mesh: treat it as closed
    // rather than offer a base that might not apply.
    e.open = taken && *taken ? **taken : false;
    e.job.reset();
  }
  return e.open;
}

void OpenScans::keep_only(std::span<const qv_case::BlobRef> meshes) {
  std::erase_if(entries_, [&](const auto& kv) { return std::find(meshes.begin(), meshes.end(), kv.first) == meshes.end(); });
}

}  // namespace qv_workspace::scans
