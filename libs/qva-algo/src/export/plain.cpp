/*
 * Exports the aligner models of a case, with a stage table and a calendar file, into one folder.
 * The input is checked and the calendars are planned before the disk is touched; then a folder
 * lock is taken and the STL files are built in parallel in a staging folder. The table and the
 * calendar file follow, and a final install step moves the files into place. Each file goes
 * through write_atomic, and each failure comes back as an ExportError. The report is filled along
 * the way and completed after the install.
 */
#include "qva_algo/export/plain.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <variant>

#include "qv_base/text.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/stl.hpp"
#include "qva_algo/export/folder.hpp"
#include "qva_algo/export/manifest.hpp"
#include "qva_algo/schedule/ics.hpp"

namespace qva_algo::export_ {

namespace fs = std::filesystem;

namespace {

// An empty string counts as blank too, since all_of holds on an empty range. The range from tab to
// carriage return covers the line feed, vertical tab and form feed between them.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Counts decimal digits by dividing by ten until one digit is left: 9 gives 1, 10 gives 2, 120
// gives 3. Zero gives 1, because d starts at one.
size_t digits(uint32_t n) {
  size_t d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// The span borrows the text, which must outlive it.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Runs before any planning or disk access. The labels name the tooth of each scan vertex by index,
// so the two lengths must be equal; one series that differs refuses the whole export.
std::expected<void, ExportError> check_input(const ExportInput& input, std::string_view dir) {
  if (blank(dir)) return std::unexpected(ExportError::no_target_dir());
  for (const ArchSeries& s : input.series)
    if (s.labels.size() != s.scan.vertices.size())
      return std::unexpected(
          ExportError::tooth_colours(std::string(arch_name(s.arch)), s.labels.size(), s.scan.vertices.size()));
  return {};
}

// Pads with zeros on the left and never cuts: stage 3 of the upper arch at width 2 gives
// upper_stage_03.stl, and stage 120 keeps its three digits. With one width for the whole export,
// sorting by name is also sorting by stage.
std::string stl_name(Arch arch, uint32_t stage, size_t width) {
  std::string n = std::to_string(stage);
  if (n.size() < width) n.insert(0, width - n.size(), '0');
  return std::string(arch_name(arch)) + "_stage_" + n + ".stl";
}

std::expected<std::vector<uint8_t>, ExportError> stl_bytes(const qv_mesh::TriMesh& mesh) {
  if (auto c = mesh.check(); !c) return std::unexpected(ExportError::mesh(c.error().message()));
  std::vector<uint8_t> out;
  // A binary STL has an 80-byte header, a 4-byte triangle count and 50 bytes per triangle, so 2
  // faces take 184 bytes. Reserving this avoids regrowth while the sink appends.
  out.reserve(84 + 50 * mesh.faces.size());
  qv_mesh::io::VectorSink sink(out);
  if (auto w = qv_mesh::io::stl::write_binary(sink, mesh); !w)
    return std::unexpected(ExportError::mesh(w.error().message()));
  return out;
}

// Writes to a temporary sibling, syncs it and renames it onto the target, so a reader of the
// target name doesn't meet a half-written file. The temporary must be in the same folder for the
// rename to stay within one file system.
std::expected<void, ExportError> write_atomic(const fs::path& path, std::span<const uint8_t> bytes, FileSystem& fs) {
  const fs::path tmp = qv_project::write::sibling(path, ".tmp");
  // A leftover of an interrupted export would make the exclusive create fail.
  (void)fs.remove(tmp);
  auto file = fs.create_new(tmp);
  if (!file) return std::unexpected(io_err(tmp, file.error()));
  std::error_code ec = (*file)->write(bytes);
  if (!ec) ec = (*file)->sync();
  // The close runs even after a failed write or sync, but its error counts just when there was
  // none before, so the first cause is the one reported.
  if (const std::error_code closed = (*file)->close(); !ec) ec = closed;
  // The handle is released before the remove or rename below, since some platforms refuse both on
  // an open file.
  file->reset();
  if (ec) {
    (void)fs.remove(tmp);
    return std::unexpected(io_err(tmp, ec));
  }
  if (ec = fs.rename(tmp, path); ec) {
    (void)fs.remove(tmp);
    return std::unexpected(io_err(path, ec));
  }
  // The parameter fs hides the namespace alias for plain use, yet fs::path still finds the
  // namespace, because lookup before :: ignores variables. A bare file name has an empty parent,
  // which becomes the current folder.
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The rename itself is made durable by syncing the folder. If this fails, an error is returned
  // although the new file is already in place.
  if (ec = fs.sync_folder(dir); ec) return std::unexpected(io_err(dir, ec));
  return {};
}

std::expected<void, ExportError> write_atomic(const fs::path& path, std::string_view text, FileSystem& fs) {
  return write_atomic(path, as_bytes(text), fs);
}

std::expected<Report, ExportError> run(const ExportInput& input, const Params& params,
                                       const Attachments& attachments, const Env& env) {
  if (auto c = check_input(input, params.dir); !c) return std::unexpected(c.error());
  auto plan = plan_calendars(input, params, attachments, env.clock);
  if (!plan) return std::unexpected(plan.error());
  const fs::path dir(params.dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_err(dir, ec));
  // One export at a time per folder: another one would remove our staging
  // folder and mix its files with ours.
  auto lock = FolderLock::take(dir);
  if (!lock) return std::unexpected(lock.error());
  // Every file is written into the staging folder first and moved into
  // place only once all are complete, so a failed export (a full disk)
  // leaves no set of complete-looking files; a staging folder that a killed
  // export left goes first.
  const fs::path staging = dir / kStagingFolder;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(io_err(staging, ec));
  // Removes the staging folder on every return below, success included. It is declared after the
  // lock, so it is destroyed first and the folder is still locked while staging is deleted. It
  // keeps a reference, so staging must outlive it.
  struct Cleanup {
    const fs::path& p;
    ~Cleanup() {
      std::error_code ignore;
      fs::remove_all(p, ignore);
    }
  } cleanup{staging};

  // At least two digits, more when the longest arch needs them: a total of 9 gives 2, a total of
  // 120 gives 3.
  const size_t width = std::max<size_t>(2, digits(plan->total));
  struct Job {
    const ArchSeries* series;
    uint32_t stage;
  };
  // Stage 0, the starting position, is exported too, so an arch with 3 active stages gives 4 jobs.
  // An arch without an entry in counts gives none. The jobs point into input.series, which must
  // stay unchanged while they run.
  std::vector<Job> jobs;
  for (const ArchSeries& s : input.series)
    if (auto n = plan->counts.find(s.arch); n != plan->counts.end())
      for (uint32_t k = 0; k <= n->second; ++k) jobs.push_back({&s, k});

  // After a failure no further job starts; those running finish.
  std::atomic<bool> stop{false};
  using Outcome = std::optional<std::expected<FileRecord, ExportError>>;
  std::vector<Outcome> done = qv_jobs::par_map(jobs.size(), 1, [&](size_t i) -> Outcome {
    // Relaxed order is enough, because the flag guards no other data; a job that reads it late
    // just does work that is thrown away. A skipped job gives nullopt, which is neither a record
    // nor an error.
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    const Job& job = jobs[i];
    auto fail = [&](ExportError e) -> Outcome {
      stop.store(true, std::memory_order_relaxed);
      return std::unexpected(std::move(e));
    };
    const qv_mesh::TriMesh mesh =
        deform_series(*job.series, stage_deltas(*job.series, input.stages, job.stage));
    auto bytes = stl_bytes(mesh);
    if (!bytes) return fail(bytes.error());
    std::string name = stl_name(job.series->arch, job.stage, width);
    if (auto w = write_atomic(staging / name, *bytes, *env.fs); !w) return fail(w.error());
    return FileRecord{std::move(name), "stl", bytes->size()};
  });
  Report report;
  // Errors are looked for in job order before any record is moved out, so with several failures
  // the lowest job index is reported, whichever failed first in time.
  for (auto& o : done)
    if (o && !*o) return std::unexpected(o->error());
  for (auto& o : done)
    if (o) report.files.push_back(std::move(**o));
  // Puts the lower arch before the upper one and the stages in rising order. The table and the
  // calendar file are appended later and so stay at the end of the report.
  std::stable_sort(report.files.begin(), report.files.end(),
                   [](const FileRecord& a, const FileRecord& b) { return a.name < b.name; });

  const std::string csv = stages_csv(input, plan->calendars);
  if (auto w = write_atomic(staging / "stages.csv", csv, *env.fs); !w) return std::unexpected(w.error());
  report.files.push_back({"stages.csv", "csv", csv.size()});

  std::vector<std::pair<schedule::Calendar, schedule::IcsOptions>> pairs;
  for (const ArchSeries& s : input.series) {
    auto cal = plan->calendars.find(s.arch);
    if (cal == plan->calendars.end()) continue;
    schedule::IcsOptions o;
    o.name = params.title;
    o.label = std::string(arch_label(s.arch, params.lang));
    o.stamp = std::string();
    o.lang = params.lang;
    pairs.emplace_back(cal->second, std::move(o));
  }
  const std::string ics = schedule::to_ics_many(pairs, env.clock);
  if (auto w = write_atomic(staging / "visits.ics", ics, *env.fs); !w) return std::unexpected(w.error());
  report.files.push_back({"visits.ics", "ics", ics.size()});

  // The install list is built from the report, so a file written to staging must be recorded there
  // to be moved into place.
  std::vector<std::string> names;
  for (const FileRecord& f : report.files) names.push_back(f.name);
  if (auto in = install(staging, dir, names, *env.fs); !in) return std::unexpected(in.error());
  if (const std::error_code sync = env.fs->sync_folder(dir); sync) return std::unexpected(io_err(dir, sync));

  // The map can't be empty here: plan_calendars fails when no arch has aligners and makes a
  // calendar for each arch it counted. The dates of the report come from the first arch in map
  // order.
  const schedule::Calendar& first = plan->calendars.begin()->second;
  report.dir = params.dir;
  for (const auto& [arch, n] : plan->counts) report.aligners.emplace(std::string(arch_name(arch)), n);
  report.total_aligners = plan->total;
  report.start = first.start.to_iso();
  report.end = first.end.to_iso();
  report.total_days = first.total_days;
  return report;
}

}  // namespace qva_algo::export_
