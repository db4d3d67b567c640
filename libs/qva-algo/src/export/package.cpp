/*
 * Writes one export package: mesh files, calendars, tables, print check, report and a manifest.
 * run_cancellable sets up the optional thread pool, and run_staged then calls run_inner, which
 * plans the series, takes the folder lock and builds everything in a staging folder inside the
 * target. Meshes come first, on worker threads through bounded_map, because the passive copies,
 * the CSV manifests and the report draw on the finished entries and checks. The text files follow
 * on the calling thread, with manifest.json last. Only a complete result is installed into the
 * target; on failure the staging folder is removed and the error returned.
 */
#include "qva_algo/export/package.hpp"

#include <pthread.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "qv_base/text.hpp"
#include "qv_base/version.hpp"
#include "qva_algo/export/folder.hpp"
#include "qva_algo/schedule/ics.hpp"

namespace qva_algo::export_::package {

namespace fs = std::filesystem;

namespace {

// Pads to at least two digits and never cuts: 7 gives "07" and 123 gives "123". Names therefore
// sort in numeric order up to 99.
std::string number(uint32_t n) { return fmt::format("{:02}", n); }

std::string date_text(const schedule::Date& d) { return d.to_iso(); }

// One mesh file of the package.
struct Made {
  // Empty when the print check is switched off in the parameters; the entry's printable mark is
  // then left unset too.
  std::optional<FileCheck> check;
  Entry entry;
  std::optional<std::vector<uint8_t>> stl;  // the last active aligner's, for its passive copies
};

// One mesh to build. Aligners are numbered from 1, while models also have a stage 0.
struct Job {
  Arch arch;
  uint32_t number;
  Kind kind;
};

using Slot = std::optional<std::expected<std::optional<Made>, ExportError>>;

void name_thread(size_t i) {
  // Linux accepts at most 15 characters plus the terminator and refuses a longer name outright, so
  // the text is cut. The prefix takes 10, which leaves 5 for the index.
  const std::string name = "qv-export-" + std::to_string(i);
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// The error of an exception caught at a thread or library boundary.
ExportError thrown() {
  // Rethrows the exception in flight to sort it by type, so it may be called only from inside a
  // catch block; elsewhere a bare throw ends the process. bad_alloc is caught first because it is
  // itself a std::exception.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return ExportError::build("out of memory");
  } catch (const std::exception& e) {
    return ExportError::build(e.what());
  } catch (...) {
    return ExportError::build("an unknown failure");
  }
}

// At most `width` jobs at once on worker threads; after the first error no
// further job starts. Slots in job order; never-started jobs stay empty.
template <class F>
std::vector<Slot> bounded_map(size_t jobs, size_t width, tbb::task_arena* pool, F&& run_job) {
  // A slot has three layers: an empty outer optional is a job that never ran, the expected holds
  // its error, and an empty inner optional is a job that finished without producing a mesh.
  std::vector<Slot> slots(jobs);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex m;
  auto worker = [&](size_t id) {
    name_thread(id);
    for (;;) {
      // Tested before an index is claimed, so a job that has been claimed always runs and fills
      // its slot. Jobs already running when another one fails are left to finish.
      if (stop.load()) return;
      // The atomic step hands each index to one worker only. The counter may run past the job
      // count, by one for each worker that finds nothing left.
      const size_t i = next.fetch_add(1);
      if (i >= jobs) return;
      Slot out;
      // An exception must not leave its thread: it would end the process
      // and strand the staging folder.
      try {
        // Runs the job inside the caller's arena, so that TBB loops within it keep to that arena's
        // thread limit. The worker waits until the job returns.
        if (pool)
          pool->execute([&] { out = run_job(i); });
        else
          out = run_job(i);
      } catch (...) {
        out = std::unexpected(thrown());
      }
      // Reads through the outer optional, so run_job must always return a filled slot, holding
      // either a value or an error.
      if (!*out) stop.store(true);
      std::lock_guard lock(m);
      slots[i] = std::move(out);
    }
  };
  std::vector<std::thread> threads;
  // Reserved before the first thread starts, so the vector never has to grow while threads run. An
  // exception that destroyed a joinable std::thread would end the process.
  threads.reserve(width);
  try {
    // Jobs are not tied to workers. If 8 are wanted and only 3 start, those 3 still claim every
    // index; only when none starts do all the slots stay empty.
    for (size_t w = 0; w < width; ++w) threads.emplace_back(worker, w);
  } catch (const std::system_error&) {
    // Fewer workers than asked: the jobs left unstarted report the stop.
    if (threads.empty()) stop.store(true);
  }
  // The workers hold references to the locals above, so all of them must have ended before this
  // function returns.
  for (auto& t : threads) t.join();
  return slots;
}

// Removes a folder and what it holds; links inside are removed, never followed.
void remove_tree(const fs::path& p) {
  // Best effort: the error code is dropped, so a folder that cannot be removed does not hide the
  // result of the export.
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Writes below one folder. It keeps only references, so the path and the file system must outlive
// it.
struct Writer {
  const fs::path& folder;
  FileSystem& fs;

  // Called from several jobs at once. The name may carry a subfolder, as the mesh names do, so the
  // parent is created on demand; create_directories accepts one that another job has already made.
  std::expected<void, ExportError> write_in(const std::string& name, std::span<const uint8_t> bytes) const {
    const fs::path path = folder / fs::path(name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(io_err(path.parent_path(), ec));
    return write_atomic(path, bytes, fs);
  }
  // Records the entry only after the write succeeded, so the list never names a file that failed.
  // It appends to a shared vector without a lock and is therefore used only on the calling thread,
  // after the workers have joined.
  std::expected<void, ExportError> put(std::vector<Entry>& entries, const std::string& name, const std::string& kind,
                                       std::string_view text) const {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (auto w = write_in(name, bytes); !w) return w;
    entries.push_back(Entry::of(name, kind, bytes));
    return {};
  }
};

std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

// Builds the print table of one arch, a line per calendar row. File names are looked up in the
// entries, so the mesh files must already be listed there; a mesh that was not built leaves its
// column blank.
std::string print_manifest(Arch arch, const schedule::Calendar& cal, const std::vector<Entry>& entries,
                           const std::vector<FileCheck>& checks) {
  std::string out = "aligner,plan_stage,passive,model,shell,volume_ml,size_mm,printable,start,end,before\n";
  auto present = [&](const std::string& n) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == n; });
  };
  auto check_of = [&](const std::string& n) -> const FileCheck* {
    if (n.empty()) return nullptr;
    for (const FileCheck& c : checks)
      if (c.name == n) return &c;
    return nullptr;
  };
  for (const schedule::Row& row : cal.rows) {
    // Passive aligners are numbered past the last active stage but share its plan stage: with 12
    // active, aligner 14 gives 12.
    const uint32_t plan_stage = std::min(row.aligner, cal.n_active);
    std::string model, shell;
    // A model is named only on active rows, so passive rows leave this column blank.
    if (!row.passive && present(model_name(arch, plan_stage))) model = model_name(arch, plan_stage);
    if (present(aligner_name(arch, row.aligner, row.passive))) shell = aligner_name(arch, row.aligner, row.passive);
    // The figures describe the shell when it was checked and otherwise fall back to the model, as
    // happens when only models are exported. With neither, the three columns stay empty.
    const FileCheck* c = check_of(shell);
    if (!c) c = check_of(model);
    std::string volume, size, printable;
    if (c) {
      // A millilitre is 1000 cubic millimetres, so 1534 mm3 is written as 1.53.
      volume = fixed(c->check.volume_mm3 / 1000.0, 2);
      size = fixed(c->check.size_mm[0], 1) + "x" + fixed(c->check.size_mm[1], 1) + "x" + fixed(c->check.size_mm[2], 1);
      printable = c->check.ok ? "yes" : "no";
    }
    std::string before;
    for (const auto& t : row.todo) before += (before.empty() ? "" : "; ") + t;
    // Only the file names and the to-do text go through csv_field; the to-do items are free text
    // and may hold a comma or a quote.
    out += fmt::format("{},{},{},{},{},{},{},{},{},{},{}\n", row.number, plan_stage, row.passive ? "yes" : "no",
                       csv_field(model), csv_field(shell), volume, size, printable, date_text(row.start),
                       date_text(row.end), csv_field(before));
  }
  return out;
}

qv_json::Value optional_plate(const std::optional<std::array<double, 3>>& p) {
  if (!p) return nullptr;
  return qv_json::Value::array({(*p)[0], (*p)[1], (*p)[2]});
}

// An explicit voxel size wins over the quality level. With neither given the result is 0.1, the
// same as Standard.
double voxel_of(const FullParams& p) {
  if (p.voxel_mm) return *p.voxel_mm;
  if (!p.quality) return 0.1;
  switch (*p.quality) {
    case Quality::Draft: return 0.25;
    case Quality::Light: return 0.15;
    case Quality::Standard: return 0.1;
    case Quality::High: return 0.08;
  }
  return 0.1;
}

// Turns a serialiser failure into an ExportError, so that callers can pass it straight on.
std::expected<std::string, ExportError> pretty(const qv_json::Value& v) {
  auto t = qv_json::to_text(v, qv_json::Style::Pretty);
  if (!t) return std::unexpected(ExportError::build(t.error().message()));
  return std::move(*t);
}

// Bundles the arguments of one export by reference, so it must not outlive the call that made it.
// A null pool means the caller asked for no thread count of its own, and jobs then run directly on
// the workers.
struct Ctx {
  const ExportInput& input;
  const CaseInfo& info;
  const MeshProvider& provider;
  const Documents& docs;
  const FullParams& params;
  const Cancelled& cancelled;
  const Progress& progress;
  const Env& env;
  tbb::task_arena* pool;
};

// Checks one mesh and labels the outcome with its file name. stage is the number recorded,
// reach_stage the one the provider is asked about. They differ for passive aligners: number 14 in
// a series of 12 is recorded as 14 but asks for the reach of 12.
std::optional<FileCheck> file_check(const Ctx& c, const qv_mesh::TriMesh& mesh, const std::string& name, Arch arch,
                                    uint32_t stage, bool aligner, uint32_t reach_stage) {
  if (!c.params.print_check) return std::nullopt;
  CheckOptions o;
  // The minimum thickness applies to aligners only; models are checked without one.
  if (aligner) o.min_thickness_mm = c.params.min_thickness_mm;
  o.build_plate_mm = c.params.build_plate_mm;
  o.self_intersections = c.params.self_intersections;
  PrintCheck check = c.docs.check(mesh, o);
  if (aligner) {
    if (auto r = c.provider.reach(arch, reach_stage)) {
      // add_flap also clears ok, so a single far point count above zero makes the aligner fail the
      // check, whatever the mesh check itself said.
      if (r->n_far > 0) check.add_flap(r->n_far);
      check.reach = *r;
    }
  }
  return FileCheck{std::move(check), name, aligner ? "aligner" : "model", stage, arch};
}

// Does the whole export inside the staging folder. lock and ours are output parameters because
// run_staged needs them after an early return or an exception, to know which folders it may clean
// up.
std::expected<FullReport, ExportError> run_inner(const Ctx& c, const fs::path& staging,
                                                 std::optional<FolderLock>& lock, bool& ours) {
  const auto t0 = std::chrono::steady_clock::now();
  const FullParams& P = c.params;
  // Input, plan and date are all checked before the disk is touched, so a refusal here leaves no
  // folder behind.
  if (auto k = check_input(c.input, P.dir); !k) return std::unexpected(k.error());
  auto plan = plan_calendars(c.input, P.base(), c.info.attachments, c.env.clock);
  if (!plan) return std::unexpected(plan.error());
  schedule::Date date = schedule::Date::today(c.env.clock);
  if (P.generated) {
    auto d = schedule::Date::parse(*P.generated);
    if (!d) return std::unexpected(ExportError::build("invalid date " + qv_base::quoted(*P.generated)));
    date = *d;
  }
  {
    const fs::path target = staging.parent_path();
    std::error_code ec;
    // Returns true only if this call created the folder; for one that already existed it returns
    // false without an error.
    const bool made = fs::create_directories(target, ec);
    if (ec) return std::unexpected(io_err(target, ec));
    // One export at a time per folder: another one would remove our staging
    // folder and mix its files with ours.
    auto held = FolderLock::take(target);
    if (!held) return std::unexpected(held.error());
    lock.emplace(std::move(*held));
    // Decided under the lock: a folder we made that another export filled
    // before we held it is not ours to remove.
    ours = made && fs::is_empty(target, ec) && !ec;
  }
  // Clears what an interrupted export may have left. This must come after the lock is taken, or it
  // could delete the staging folder of an export still running.
  remove_tree(staging);
  {
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(io_err(staging, ec));
  }
  const Writer out{staging, *c.env.fs};

  // A count of 10 gives 10 aligner jobs and, because models start at stage 0, 11 model jobs.
  // Thermo skips the aligners and Direct skips the models.
  std::vector<Job> jobs;
  if (P.workflow != Workflow::Thermo)
    for (const auto& [arch, n] : plan->counts)
      for (uint32_t k = 1; k <= n; ++k) jobs.push_back({arch, k, Kind::Aligner});
  if (P.workflow != Workflow::Direct)
    for (const auto& [arch, n] : plan->counts)
      for (uint32_t k = 0; k <= n; ++k) jobs.push_back({arch, k, Kind::Model});

  const size_t threads =
      c.pool ? static_cast<size_t>(c.pool->max_concurrency()) : static_cast<size_t>(tbb::this_task_arena::max_concurrency());
  // A parallel setting of 0 counts as unset and leaves the choice to the provider. The result is
  // capped by the threads and by the jobs, and is at least 1: with 16 threads, a hint of 4 and 30
  // jobs the width is 4, with 3 jobs it is 3.
  std::optional<size_t> hint = P.parallel && *P.parallel != 0 ? P.parallel : c.provider.parallel_hint();
  const size_t concurrency = hint ? std::min(*hint, threads) : threads;
  const size_t width = concurrency == 0 ? 1 : std::min(concurrency, std::max<size_t>(jobs.size(), 1));

  // Each part's share done, summed; told under the lock so that parts
  // finishing on other threads can never make the bar step back.
  std::mutex shares_mu;
  std::vector<float> shares(jobs.size(), 0.0f);
  double shares_sum = 0.0;
  float told = 0.0f;
  const double total = static_cast<double>(std::max<size_t>(jobs.size(), 1));
  const auto share = [&](size_t i, float f) {
    if (!(f >= 0.0f)) return;  // NaN too
    std::lock_guard lock(shares_mu);
    f = std::min(f, 1.0f);
    // A part's share can only grow; a repeated or lower value is dropped, so the sum never falls.
    if (f <= shares[i]) return;
    shares_sum += static_cast<double>(f - shares[i]);
    shares[i] = f;
    // The active meshes fill the bar up to 0.9 at most. With 4 jobs, two complete and one at half,
    // the sum is 2.5 and the value told is 2.5 / 4 * 0.9 = 0.5625. The inner min absorbs rounding
    // in the sum.
    const float now = static_cast<float>(std::min(shares_sum / total, 1.0) * 0.9);
    if (now <= told) return;
    told = now;
    // Called with the mutex held, so the callback must not lead back into share(), which would
    // deadlock, and a slow callback delays the other parts.
    c.progress(now);
  };
  auto slots = bounded_map(jobs.size(), width, c.pool, [&](size_t i) -> Slot {
    const Job& j = jobs[i];
    using R = std::expected<std::optional<Made>, ExportError>;
    // Cancellation is polled before the build, after it and before the check. A step already
    // running is not interrupted here; the job ends at the next poll.
    if (c.cancelled()) return R(std::unexpected(ExportError::cancelled()));
    // The build's own share is most of a part; the file and its check the rest.
    const PartProgress part = [&, i](float f) { share(i, 0.95f * f); };
    auto mesh = j.kind == Kind::Aligner ? c.provider.aligner_told(j.arch, j.number, part)
                                        : c.provider.model_told(j.arch, j.number, part);
    if (!mesh) return R(std::unexpected(mesh.error()));
    if (c.cancelled()) return R(std::unexpected(ExportError::cancelled()));
    // No mesh is a valid answer, not an error: the slot counts as finished but no file is written.
    if (!*mesh) return R(std::nullopt);
    auto bytes = stl_bytes(**mesh);
    if (!bytes) return R(std::unexpected(bytes.error()));
    const std::string name =
        j.kind == Kind::Aligner ? aligner_name(j.arch, j.number, false) : model_name(j.arch, j.number);
    if (auto w = out.write_in(name, *bytes); !w) return R(std::unexpected(w.error()));
    Made made;
    made.entry = Entry::of(name, "stl", *bytes);
    made.entry.arch = std::string(arch_name(j.arch));
    made.entry.stage = j.number;
    if (c.cancelled()) return R(std::unexpected(ExportError::cancelled()));
    made.check = file_check(c, **mesh, name, j.arch, j.number, j.kind == Kind::Aligner, j.number);
    if (made.check) made.entry.printable = made.check->check.ok;
    // Only the last active aligner keeps its bytes, since passive copies are made from that one
    // alone. The move has to follow the write and the entry, which still read them.
    if (j.kind == Kind::Aligner && j.number == plan->counts.at(j.arch)) made.stl = std::move(*bytes);
    share(i, 1.0f);
    return R(std::move(made));
  });

  std::vector<Made> built;
  size_t kept = 0;
  for (auto& s : slots) {
    if (!s) continue;
    // Slots are read in job order, so if several jobs failed, the error returned is that of the
    // lowest job, not of the first to fail in time.
    if (!*s) return std::unexpected(s->error());
    ++kept;
    if (**s) built.push_back(std::move(***s));
  }
  // Without an error in any slot, empty ones mean that no worker could be started.
  if (kept < jobs.size()) return std::unexpected(ExportError::build("the export stopped"));

  if (P.workflow != Workflow::Thermo) {
    struct Passive {
      Arch arch;
      uint32_t last_stage, number;
      // Points into built, which must not grow until the passive jobs are done; their results are
      // appended only after the last use of this pointer.
      const Made* last;
    };
    std::vector<Passive> passives;
    for (const auto& [arch, n] : plan->counts) {
      const Made* last = nullptr;
      // A model of the last stage can have the same arch and stage. Requiring the kept bytes picks
      // the aligner, as models never have them.
      for (const Made& m : built)
        if (m.entry.arch == arch_name(arch) && m.entry.stage == n && m.stl) {
          last = &m;
          break;
        }
      // The provider made no mesh for the last active stage, so there is nothing to copy and this
      // arch gets no passive files.
      if (!last) continue;
      // With 12 active aligners and a total of 14, this adds numbers 13 and 14.
      for (uint32_t k = n + 1; k <= plan->calendars.at(arch).n_total; ++k) passives.push_back({arch, n, k, last});
    }
    // Each passive copy is stamped and checked on its own: side by side they
    // fill the cores the active files left.
    auto passive_slots =
        bounded_map(passives.size(), std::min(width, std::max<size_t>(passives.size(), 1)), c.pool, [&](size_t i) -> Slot {
          const Passive& j = passives[i];
          using R = std::expected<std::optional<Made>, ExportError>;
          if (c.cancelled()) return R(std::unexpected(ExportError::cancelled()));
          const std::string name = aligner_name(j.arch, j.number, true);
          // The provider may supply a mesh of its own for this number. If it returns none, the
          // last active file is written again byte for byte under the passive name.
          auto mesh = c.provider.passive(j.arch, j.last_stage, j.number);
          if (!mesh) return R(std::unexpected(mesh.error()));
          Made made;
          if (*mesh) {
            auto bytes = stl_bytes(**mesh);
            if (!bytes) return R(std::unexpected(bytes.error()));
            if (auto w = out.write_in(name, *bytes); !w) return R(std::unexpected(w.error()));
            made.entry = Entry::of(name, "stl", *bytes);
            made.check = file_check(c, **mesh, name, j.arch, j.number, true, j.last_stage);
            if (made.check) made.entry.printable = made.check->check.ok;
          } else {
            if (auto w = out.write_in(name, *j.last->stl); !w) return R(std::unexpected(w.error()));
            made.entry = Entry::of(name, "stl", *j.last->stl);
            made.entry.printable = j.last->entry.printable;
            // The bytes are identical, so the earlier check still holds; only the name and the
            // stage need replacing.
            if (j.last->check) {
              made.check = j.last->check;
              made.check->name = name;
              made.check->stage = j.number;
            }
          }
          made.entry.arch = std::string(arch_name(j.arch));
          made.entry.stage = j.number;
          return R(std::move(made));
        });
    size_t done = 0;
    for (auto& s : passive_slots) {
      if (!s) continue;
      if (!*s) return std::unexpected(s->error());
      ++done;
    }
    if (done < passives.size()) return std::unexpected(ExportError::build("the export stopped"));
    // The count above proved every slot filled and without error, and these jobs never return an
    // empty mesh, so all three layers can be opened.
    for (auto& s : passive_slots) built.push_back(std::move(***s));
  }

  std::vector<std::string> notes;
  for (const Note& n : c.info.notes) notes.push_back(c.docs.note_text(n, P.lang));
  for (const Note& n : c.provider.notes()) notes.push_back(c.docs.note_text(n, P.lang));

  // The kept bytes have served their purpose once the passive files are written; this frees them
  // before the documents are built.
  for (Made& m : built) m.stl.reset();
  // Puts entries and checks into name order, which the JSON check list and the failed list
  // inherit.
  std::stable_sort(built.begin(), built.end(), [](const Made& a, const Made& b) { return a.entry.name < b.entry.name; });
  std::vector<Entry> entries;
  std::vector<FileCheck> checks;
  for (Made& m : built) {
    entries.push_back(m.entry);
    if (m.check) checks.push_back(std::move(*m.check));
  }

  if (auto w = out.put(entries, "stages.csv", "csv", stages_csv(c.input, plan->calendars)); !w)
    return std::unexpected(w.error());

  // Built from the export date and a fixed midnight UTC, so a given date always yields the same
  // stamp, whatever the hour of the run.
  const std::string stamp = date.compact() + "T000000Z";
  std::vector<std::pair<schedule::Calendar, schedule::IcsOptions>> pairs;
  for (const ArchSeries& s : c.input.series) {
    auto cal = plan->calendars.find(s.arch);
    // An arch without a calendar is left out of the calendar file instead of failing the export.
    if (cal == plan->calendars.end()) continue;
    schedule::IcsOptions o;
    o.name = P.title;
    o.label = std::string(arch_label(s.arch, P.lang));
    o.stamp = stamp;
    o.lang = P.lang;
    pairs.emplace_back(cal->second, std::move(o));
  }
  if (auto w = out.put(entries, "visits.ics", "ics", schedule::to_ics_many(pairs, c.env.clock)); !w)
    return std::unexpected(w.error());

  for (const auto& [arch, cal] : plan->calendars) {
    const std::string code(arch_code(arch));
    if (auto w = out.put(entries, code + "_programma_paziente.html", "html",
                         c.docs.patient_html(cal, std::string(arch_label(arch, P.lang)), P.lang));
        !w)
      return std::unexpected(w.error());
    // Reads the mesh names from entries, so it depends on the meshes having been added above.
    if (auto w = out.put(entries, code + "_manifest_stampa.csv", "csv", print_manifest(arch, cal, entries, checks)); !w)
      return std::unexpected(w.error());
  }

  std::optional<PrintSummary> summary;
  if (P.print_check) {
    // Starts with the total, no passes and no failures. Every check then lands in exactly one of
    // the two, so passed plus failed equals the total.
    summary = PrintSummary{checks.size(), 0, {}};
    for (const FileCheck& f : checks) {
      if (f.check.ok)
        ++summary->passed;
      else
        summary->failed.push_back(f.name);
    }
    qv_json::Value files = qv_json::Value::array();
    for (const FileCheck& f : checks)
      files.push_back({{"arch", arch_name(f.arch)},
                       {"check", check_value(f.check)},
                       {"kind", f.kind},
                       {"name", f.name},
                       {"ok", f.check.ok},
                       {"problems_text", c.docs.problem_texts(f.check, P.lang)},
                       {"stage", f.stage}});
    const qv_json::Value doc = {{"build_plate_mm", optional_plate(P.build_plate_mm)},
                                {"files", files},
                                {"min_thickness_mm", P.min_thickness_mm ? qv_json::Value(*P.min_thickness_mm) : nullptr},
                                {"summary", manifest::summary_value(*summary)}};
    auto text = pretty(doc);
    if (!text) return std::unexpected(text.error());
    if (auto w = out.put(entries, "print_check.json", "json", *text); !w) return std::unexpected(w.error());
  }

  const std::string date_str = date_text(date);
  if (P.report) {
    // A copy, so that the report does not point into the vector that put() is about to extend. It
    // lists the files written so far and hence not the report itself.
    const std::vector<Entry> so_far = entries;
    ReportInput r;
    r.patient_code = c.info.patient_code;
    r.title = P.title;
    r.date = date_str;
    r.version = std::string(qv_base::kVersion);
    r.entries = &so_far;
    r.checks = &checks;
    r.notes = &notes;
    r.state = c.info.state;
    r.md_signs = md_signs(c.input.series);
    r.calendars = &plan->calendars;
    r.attachments = &c.info.attachments;
    r.renders = P.embed_renders ? &c.info.renders : nullptr;
    r.workflow = P.workflow;
    r.lang = P.lang;
    if (auto w = out.put(entries, "report.html", "html", c.docs.report_html(r)); !w) return std::unexpected(w.error());
  }

  // The text files were appended in the order they were written, so the full list is sorted again
  // for the manifest and the returned report.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::map<std::string, uint32_t> aligners;
  for (const auto& [arch, n] : plan->counts) aligners.emplace(std::string(arch_name(arch)), n);
  // The next line reads the first calendar, which must not be done on an empty map.
  if (plan->calendars.empty()) return std::unexpected(ExportError::no_aligners());
  // Start, end, total days and wear hours of the whole export are taken from this first calendar,
  // even when there are several.
  const schedule::Calendar& first = plan->calendars.begin()->second;

  // Without a planned state the manifest records the default settings.
  const qva_model::Settings settings = c.info.state ? c.info.state->settings : qva_model::Settings{};
  manifest::Manifest m;
  m.format_version = 1;
  m.generator = {"quorvex-aligners", std::string(qv_base::kVersion)};
  m.patient_code = c.info.patient_code;
  m.generated = date_str;
  m.settings = {
      {"build_plate_mm", optional_plate(P.build_plate_mm)},
      {"clearance_mm", settings.clearance_mm},
      {"interval_days", P.interval_days.value_or(settings.interval_days)},
      {"lang", qv_json::text_of(P.lang)},
      {"meshes", c.info.meshes},
      {"min_thickness_mm", P.min_thickness_mm ? qv_json::Value(*P.min_thickness_mm) : nullptr},
      {"policy", P.policy ? std::string(qva_model::json_text(*P.policy)) : std::string("fixed")},
      {"quality", P.quality ? std::string(qva_model::json_text(*P.quality)) : std::string("standard")},
      {"shell_thickness_mm", settings.shell_thickness_mm},
      {"stamp", P.stamp.value_or(true)},
      {"start", date_text(first.start)},
      {"title", P.title},
      {"voxel_mm", voxel_of(P)},
      {"wear_hours", first.wear_hours},
      {"workflow", qv_json::text_of(P.workflow)},
  };
  m.aligners = aligners;
  m.total_aligners = plan->total;
  m.files = entries;
  // With the print check off, the manifest carries a default summary, whereas the returned report
  // leaves it empty.
  m.print_check = summary.value_or(PrintSummary{});
  auto text = qv_json::to_text(m, qv_json::Style::Pretty);
  if (!text) return std::unexpected(ExportError::build(text.error().message()));
  {
    // Uses write_in and not put(), so the manifest does not list itself; run_staged adds its name
    // when installing.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    if (auto w = out.write_in("manifest.json", bytes); !w) return std::unexpected(w.error());
  }

  FullReport report;
  report.dir = P.dir;
  report.files = std::move(entries);
  report.aligners = std::move(aligners);
  report.total_aligners = plan->total;
  report.start = date_text(first.start);
  report.end = date_text(first.end);
  report.total_days = first.total_days;
  report.print_check = std::move(summary);
  report.meshes = c.info.meshes;
  report.notes = std::move(notes);
  // Covers the work up to the finished staging folder; the move into the target comes later and is
  // not counted.
  report.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  return report;
}

// Wraps run_inner with everything that must happen however it ends. The lock object lives to the
// end of this function, so installing and cleaning up both take place while it is held.
std::expected<FullReport, ExportError> run_staged(const Ctx& c) {
  const fs::path target(c.params.dir);
  const fs::path staging = target / kStagingFolder;
  std::optional<FolderLock> lock;
  bool ours = false;  // the folder was made by this export
  std::expected<FullReport, ExportError> result = std::unexpected(ExportError::build("the export stopped"));
  // Turns an exception into an error result, so that the cleanup below still runs.
  try {
    result = run_inner(c, staging, lock, ours);
  } catch (...) {
    result = std::unexpected(thrown());
  }
  // Refused before the folder was ours: what is in it belongs to another export.
  if (!lock) return result;
  if (result) {
    // The manifest moves last and its old version goes aside first, so that
    // no manifest ever describes a mix of old and new files.
    std::vector<std::string> names;
    for (const Entry& e : result->files) names.push_back(e.name);
    names.push_back("manifest.json");
    // A failed install replaces the success, which also lets the folder removal below apply.
    if (auto in = install(staging, target, names, *c.env.fs); !in) result = std::unexpected(in.error());
  }
  remove_tree(staging);
  // Only a failed export takes back the target, and only if it created the folder and found it
  // empty under the lock.
  if (ours && !result) {
    std::error_code ignore;
    fs::remove(target, ignore);  // only when empty
  }
  return result;
}

}  // namespace

void PrintCheck::add_flap(uint32_t count) {
  problems.push_back({{"code", "flap"}, {"count", count}});
  ok = false;
}

// The reach is null when none was recorded, which keeps it apart from a measured count of 0.
qv_json::Value check_value(const PrintCheck& c) {
  return {{"ok", c.ok},
          {"problems", c.problems},
          {"reach", c.reach ? qv_json::Value{{"n_far", c.reach->n_far}} : qv_json::Value()},
          {"size_mm", qv_json::Value::array({c.size_mm[0], c.size_mm[1], c.size_mm[2]})},
          {"volume_mm3", c.volume_mm3}};
}

// Stage 0 gets an extra suffix and ends in "_modello_00_iniziale.stl". print_manifest rebuilds
// these names to find the files, so both must use this function.
std::string model_name(Arch arch, uint32_t n) {
  return "modelli_termoformatura/" + std::string(arch_code(arch)) + "_modello_" + number(n) +
         (n == 0 ? "_iniziale" : "") + ".stl";
}

// Passive number 13 ends in "_allineatore_13_passivo.stl", so it cannot clash with an active file.
std::string aligner_name(Arch arch, uint32_t n, bool passive) {
  return "stampa_resina/" + std::string(arch_code(arch)) + "_allineatore_" + number(n) + (passive ? "_passivo" : "") +
         ".stl";
}

// Leaves plain text as it is. A comma, quote or newline puts the field in quotes and doubles each
// inner quote: 5" becomes "5""".
std::string csv_field(std::string_view t) {
  if (t.find_first_of(",\"\n") == std::string_view::npos) return std::string(t);
  std::string out = "\"";
  for (char ch : t) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Merges the signs of all series; if a tooth occurs twice, the later series wins.
std::map<Fdi, int8_t> md_signs(const std::vector<ArchSeries>& series) {
  std::map<Fdi, int8_t> out;
  for (const ArchSeries& s : series)
    for (const auto& [t, v] : s.md_signs) out.insert_or_assign(t, v);
  return out;
}

std::expected<FullReport, ExportError> run_cancellable(const ExportInput& input, const CaseInfo& info,
                                                       const MeshProvider& provider, const Documents& docs,
                                                       const FullParams& params, const Cancelled& cancelled,
                                                       const Progress& progress, const Env& env) {
  std::optional<tbb::task_arena> pool;
  // Zero threads means the same as unset: no arena is made. The upper limit is checked before the
  // value is narrowed to int.
  if (params.threads && *params.threads != 0) {
    if (*params.threads > kMaxThreads)
      return std::unexpected(ExportError::build("an export runs on at most " + std::to_string(kMaxThreads) +
                                                " threads, not " + std::to_string(*params.threads)));
    try {
      pool.emplace(static_cast<int>(*params.threads));
      // Starts the arena now, so that a failure is reported here, before any folder is touched.
      pool->initialize();
    } catch (const std::exception& e) {
      return std::unexpected(ExportError::build(e.what()));
    }
  }
  const Ctx c{input, info, provider, docs, params, cancelled, progress, env, pool ? &*pool : nullptr};
  return run_staged(c);
}

std::expected<FullReport, ExportError> run(const ExportInput& input, const CaseInfo& info,
                                           const MeshProvider& provider, const Documents& docs,
                                           const FullParams& params, const Env& env) {
  // Never cancels and discards the progress values.
  return run_cancellable(input, info, provider, docs, params, [] { return false; }, [](float) {}, env);
}

}  // namespace qva_algo::export_::package
