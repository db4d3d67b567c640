#pragma once
// Whether each arch scan's mesh is open underneath, tested once per mesh in
// a job: the test walks every boundary edge, too slow for the UI thread on a
// large scan. A mesh blob never changes, so an answer never goes stale.
#include <cstddef>
#include <map>
#include <optional>
#include <span>

#include "qv_case/case.hpp"
#include "qv_jobs/jobs.hpp"

namespace qv_workspace::scans {

class OpenScans {
 public:
  // The answer for the mesh, none while its test runs (started on the first
  // ask). A mesh missing from the case counts as closed.
  std::optional<bool> get(const qv_case::BlobRef& mesh, const qv_case::CaseState& state, qv_jobs::JobSystem& jobs);
  // Forgets every mesh but these.
  void keep_only(std::span<const qv_case::BlobRef> meshes);
  bool contains(const qv_case::BlobRef& mesh) const { return entries_.contains(mesh); }
  size_t tests_started() const { return started_; }

 private:
  struct Entry {
    std::optional<qv_jobs::JobHandle<bool>> job;
    std::optional<bool> open;
  };
  std::map<qv_case::BlobRef, Entry> entries_;
  size_t started_ = 0;
};

}  // namespace qv_workspace::scans
