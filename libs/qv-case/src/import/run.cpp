// One import from files to report.
#include <algorithm>

#include "qv_case/import.hpp"
#include "qv_case/lib.hpp"
#include "qv_case/names.hpp"

namespace qv_case::import {
namespace {

// Carries nothing but the flag: failures gathered before the cancellation are dropped with the old
// report.
ImportReport cancelled_report() {
  ImportReport r;
  r.cancelled = true;
  return r;
}

// Keeps the role asked for in the request beside the scan, since PreparedScan itself carries none.
struct Prepared {
  PreparedScan scan;
  std::optional<ScanRole> requested;
};

}  // namespace

// Prepares the files one by one, turns each success into a claim, lets allocate_with decide the
// roles for all claims together and applies the outcome in one go. A file that fails is reported
// and does not stop the others.
ImportReport import_files(CaseState& state, const ImportRequest& request, const RoleClassifier& classifier,
                          const qv_jobs::JobCtx& ctx) {
  loader();
  ImportReport report;
  const size_t n = request.files.size();
  std::vector<Prepared> prepared;
  prepared.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const ImportFile& f = request.files[i];
    // Counts files already finished: the fourth of four files starts at 0.75.
    ctx.set_progress(static_cast<float>(i) / static_cast<float>(std::max<size_t>(n, 1)),
                     std::string("case-import-progress-reading"));
    // Bite scans are never rescaled.
    const auto role = f.role ? f.role : names::role_from_name(file_name(f.path));
    // A file whose role is still unknown compares unequal to Bite and so is normalized.
    auto p = prepare_with(f.path, PrepareOptions{role != ScanRole::Bite}, ctx);
    if (!p) {
      if (p.error().kind == ImportErrorKind::Cancelled) return cancelled_report();
      report.failed.push_back(FailedImport::make(f.path, p.error()));
      continue;
    }
    // Stores the requested role, not the one guessed from the name; that guess enters the claim
    // separately as a hint.
    prepared.push_back(Prepared{std::move(*p), f.role});
  }

  std::vector<FileClaim> claims;
  claims.reserve(prepared.size());
  for (const Prepared& p : prepared) {
    FileClaim c;
    c.name = p.scan.name;
    c.hint = names::role_from_name(p.scan.name);
    c.requested = p.requested;
    // The classifier is a last resort, asked only when neither the request nor the file name gives
    // a role.
    if (classifier && !c.requested && !c.hint)
      if (auto d = classifier(p.scan)) {
        c.guessed = d->role;
        c.confidence = d->confidence;
      }
    claims.push_back(std::move(c));
    if (ctx.is_cancelled()) return cancelled_report();
  }

  // No cancellation point from here on: once roles are assigned the import
  // runs to its end, so a cancelled import never touches the state.
  Allocation alloc = allocate_with(state.case_.scans, claims, locked_module(state));
  std::vector<Placement> placements;
  for (size_t i = 0; i < prepared.size(); ++i) {
    // Decisions are matched by position: claims holds one entry per prepared scan in the same
    // order, so nothing may be skipped while building it.
    Decision& d = alloc.decisions[i];
    PreparedScan& scan = prepared[i].scan;
    switch (d.kind) {
      case Decision::Kind::Place:
        // Warnings and cleanup counts must be taken before the scan is moved into its placement.
        // Failed and skipped scans add neither to the report.
        report.warnings.insert(report.warnings.end(), scan.warnings.begin(), scan.warnings.end());
        report.cleanup.degenerate += scan.degenerate;
        report.cleanup.duplicate += scan.duplicate;
        placements.push_back(Placement{std::move(scan), std::move(d.replaces), d.role, d.source});
        break;
      case Decision::Kind::Fail: report.failed.push_back(FailedImport::make(scan.path, d.error)); break;
      case Decision::Kind::Skip: break;
    }
  }
  report.warnings.insert(report.warnings.end(), alloc.warnings.begin(), alloc.warnings.end());
  // Calls apply directly and not commit; the lock on the arches was already handed to
  // allocate_with through locked_module.
  Applied applied = apply(state, std::move(placements), alloc.moves);
  report.imported = std::move(applied.imported);
  report.replaced_roles = std::move(applied.replaced_roles);
  report.module_cleared = std::move(applied.module_cleared);
  report.moved = std::move(alloc.moves);
  ctx.set_progress(1.0f, std::nullopt);
  return report;
}

}  // namespace qv_case::import
