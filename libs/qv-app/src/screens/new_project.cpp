/*
 * Keeps the form for a new project: scans added to it are read on background threads for size,
 * triangle count and units, and the fields become a creation request with a file path. Adding a
 * scan queues a probe and keeps its id and cancel token in the entry. The threads leave answers in
 * a mailbox guarded by one lock, and poll_probes hands each answer to the entry that holds the
 * same id. An entry that is removed or read again cancels its earlier probe, and a late answer to
 * it finds no match.
 */
#include "qv_app/screens/new_project.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <thread>

#include "qv_app/app/create_job.hpp"
#include "qv_base/text.hpp"
#include "qv_case/names.hpp"
#include "qv_diagnostics/sanitize/sanitize.hpp"
#include "qv_i18n/i18n.hpp"

namespace qv_app::screens {
namespace {

namespace imp = qv_case::import;
namespace san = qv_diagnostics::sanitize;
using qv_case::ScanRole;

// Bytes outside A to Z pass unchanged, so ".STL" gives ".stl" and the bytes of a multi-byte
// character are not touched.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Letters, digits and "_" stay; every other character becomes "-".
std::string stem_part(std::string_view text) {
  // Trimming comes first so that outer blanks do not turn into dashes. The loop takes each
  // character's length from its first byte and so relies on valid UTF-8 here.
  const std::string s = qv_base::utf8_lossy(san::trim(text));
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Each following byte adds six bits: 0xC3 0xA9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, the
    // letter é.
    for (size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (c == U'_' || san::is_alphanumeric(c))
      out.append(s, i, len);
    else
      out += '-';
    // Stepping by the whole character gives one dash for a multi-byte symbol, not one for each of
    // its bytes.
    i += len;
  }
  return out;
}

}  // namespace

// --- facts of one file -------------------------------------------------------------

ProbeResult probe_file(const Path& path, const imp::PrepareOptions& options, const qv_jobs::JobCtx& ctx) {
  auto prepared = imp::prepare_with(path, options, ctx);
  if (!prepared) return std::unexpected(prepared.error());
  ScanFacts facts;
  std::error_code ec;
  // With an error code the call does not throw; a size that cannot be read becomes 0 and the other
  // facts are still reported.
  const auto size = std::filesystem::file_size(path, ec);
  facts.bytes = ec ? 0 : size;
  for (const auto& w : prepared->warnings) {
    if (w.code != imp::WarningCode::UnitsSuspect) continue;
    if (auto it = w.args.find("units"); it != w.args.end()) facts.suspect_unit = it->second;
    // The first suspect-units warning decides, even when it carries no "units" argument.
    break;
  }
  facts.triangles = prepared->mesh ? prepared->mesh->faces.size() : 0;
  facts.unit = prepared->source_units;
  return facts;
}

// --- prober ------------------------------------------------------------------------

Prober::Prober(ProbeFn fn, ThreadStart start)
    : mailbox_(std::make_shared<Mailbox>()),
      fn_(std::make_shared<const ProbeFn>(std::move(fn))),
      start_(start ? std::move(start) : ThreadStart([](const char* name, std::function<void()> body) {
        return create_job::start_thread(name, std::move(body)).has_value();
      })) {}

// Returns at once with the probe in the Reading state; the answer comes later through take() under
// the returned id. The id counter is raised outside the lock, so calls must not overlap.
Prober::Started Prober::start(const Path& path, bool rescale) {
  const uint64_t id = next_id_++;
  const qv_jobs::JobCtx ctx = qv_jobs::JobCtx::detached();
  Started s{ctx.cancel_token(), id, probe::Reading{}};
  imp::PrepareOptions options;
  options.normalize_units = rescale;
  {
    // The queue and the thread count change under one lock. A thread that finds the queue empty
    // also takes itself off the count under it, so a task pushed here is either seen by a counted
    // thread or leads to a new one.
    std::lock_guard g(mailbox_->lock);
    mailbox_->queue.push_back(Task{path, id, ctx, options});
    if (mailbox_->threads >= kProbeThreads) return s;  // a running thread takes it
    ++mailbox_->threads;
  }
  std::weak_ptr<Mailbox> box = mailbox_;
  // Each thread takes probes until the queue is empty; the state may be
  // gone meanwhile (the window closed): then the thread stops and the
  // answer is dropped.
  const bool ok = start_("qv-scan-probe", [fn = fn_, box] {
    for (;;) {
      std::optional<Task> task;
      // The mailbox is held just while a task is taken, not during the probe, so a slow file does
      // not keep it alive after the prober is gone.
      if (auto b = box.lock()) {
        std::lock_guard g(b->lock);
        // Cancelled tasks at the front are thrown away until a live one is found or the queue is
        // empty.
        while (!b->queue.empty() && !task) {
          if (!b->queue.front().ctx.is_cancelled()) task = std::move(b->queue.front());
          b->queue.pop_front();
        }
        if (!task) {
          --b->threads;
          return;
        }
      } else {
        return;
      }
      // Runs without the lock, so start() and take() need not wait for a large file.
      ProbeResult r = (*fn)(task->path, task->options, task->ctx);
      if (auto b = box.lock()) {
        std::lock_guard g(b->lock);
        b->items.emplace_back(task->id, std::move(r));
      }
    }
  });
  // Takes back the booking made above. If a running thread has already picked up the task, nothing
  // is erased and its answer later replaces the Failed state.
  if (!ok) {
    std::lock_guard g(mailbox_->lock);
    --mailbox_->threads;
    std::erase_if(mailbox_->queue, [&](const Task& t) { return t.id == id; });
    s.probe = probe::Failed{imp::ImportError::unreadable(file_name(path), std::strerror(EAGAIN))};
  }
  return s;
}

// Empties the mailbox in one step; answers come in the order the probes finished, not the order
// they were started.
std::vector<std::pair<uint64_t, ProbeResult>> Prober::take() {
  std::lock_guard g(mailbox_->lock);
  return std::exchange(mailbox_->items, {});
}

std::string Prober::debug() const { return fmt::format("Prober {{ next_id: {}, .. }}", next_id_); }

// --- entries -----------------------------------------------------------------------

ScanEntry::ScanEntry(ScanEntry&& o) noexcept
    : scan_path(std::move(o.scan_path)),
      scanned(std::move(o.scanned)),
      probe(std::move(o.probe)),
      cancel_token(o.cancel_token),
      probe_id(o.probe_id),
      probed_as_bite(o.probed_as_bite),
      name_role(o.name_role),
      chosen_role(o.chosen_role) {
  // The source gets a fresh token, because its destructor would otherwise cancel the probe that
  // now belongs to this entry, for instance when the vector grows.
  o.cancel_token = qv_jobs::CancelToken();
}

// The probe of the overwritten entry is cancelled before its token is lost. Erasing from the
// middle of the list depends on this, since later entries are moved down over the removed one.
ScanEntry& ScanEntry::operator=(ScanEntry&& o) {
  if (this != &o) {
    cancel_token.cancel();
    scan_path = std::move(o.scan_path);
    scanned = std::move(o.scanned);
    probe = std::move(o.probe);
    cancel_token = o.cancel_token;
    o.cancel_token = qv_jobs::CancelToken();
    probe_id = o.probe_id;
    probed_as_bite = o.probed_as_bite;
    name_role = o.name_role;
    chosen_role = o.chosen_role;
  }
  return *this;
}

ScanEntry::~ScanEntry() { cancel_token.cancel(); }

// --- the form ----------------------------------------------------------------------

NewProjectState NewProjectState::make(Path folder, ProbeFn fn, ThreadStart start) {
  return NewProjectState(Prober(std::move(fn), std::move(start)), std::move(folder));
}

// Returns how many files the limit kept out. Other file types and paths already listed are skipped
// without being counted: with one place free and three new scans, one is added and 2 is returned.
size_t NewProjectState::add_scans(const std::vector<Path>& paths) {
  size_t left_out = 0;
  for (const Path& p : paths) {
    if (!is_scan_file(p)) continue;
    if (std::any_of(scans.begin(), scans.end(), [&](const ScanEntry& e) { return e.scan_path == p; })) continue;
    if (scans.size() >= kMaxScans) {
      ++left_out;
      continue;
    }
    ScanEntry e;
    e.scan_path = p;
    if (p.has_filename()) e.name_role = qv_case::names::role_from_name(qv_base::utf8_lossy(p.filename().string()));
    // A bite scan is read without rescaling its units, the other roles with it. The flag records
    // which way was used, so a role change can tell whether the facts still hold.
    e.probed_as_bite = e.name_role == ScanRole::Bite;
    auto s = prober.start(p, !e.probed_as_bite);
    e.cancel_token = s.token;
    e.probe_id = s.id;
    e.probe = std::move(s.probe);
    scans.push_back(std::move(e));
  }
  return left_out;
}

// Takes a scan straight from the scanner, without the limit, file type and duplicate checks of
// add_scans. The role counts as chosen, not as guessed from the name.
void NewProjectState::add_scan_output(ScanOutput output) {
  ScanEntry e;
  e.scan_path = output.mesh;
  e.chosen_role = output.role;
  e.probed_as_bite = output.role == ScanRole::Bite;
  auto s = prober.start(e.scan_path, !e.probed_as_bite);
  e.cancel_token = s.token;
  e.probe_id = s.id;
  e.probe = std::move(s.probe);
  // Moved last, since the path and role above are read from it.
  e.scanned = std::move(output);
  scans.push_back(std::move(e));
}

// The new id makes a late answer from the cancelled probe match no entry, so facts read with the
// other unit setting cannot appear.
void NewProjectState::reprobe(ScanEntry& e, bool bite) {
  e.cancel_token.cancel();
  auto s = prober.start(e.scan_path, !bite);
  e.cancel_token = s.token;
  e.probe_id = s.id;
  e.probe = std::move(s.probe);
  e.probed_as_bite = bite;
}

// Steps through automatic, upper, lower, bite. Automatic is passed over when the file name gives a
// role: from Bite with Upper in the name, at is 3, the first step lands on automatic, and the
// second gives Upper.
void NewProjectState::cycle_scan(size_t index) {
  if (index >= scans.size()) return;
  ScanEntry& e = scans[index];
  using Choice = std::optional<ScanRole>;
  static constexpr std::array<Choice, 4> kOrder{std::nullopt, ScanRole::Upper, ScanRole::Lower, ScanRole::Bite};
  const Choice now = e.role();
  size_t at = 0;
  while (at < kOrder.size() && kOrder[at] != now) ++at;
  Choice next;
  for (size_t k = 1; k <= kOrder.size(); ++k) {
    next = kOrder[(at + k) % kOrder.size()];
    if (!next && e.name_role) continue;
    break;
  }
  // A choice equal to the role from the name is stored as no choice, so the entry counts as
  // following its name again.
  e.chosen_role = next == e.name_role ? std::nullopt : next;
  const bool bite = e.role() == ScanRole::Bite;
  // Going from upper to lower keeps the facts; only a change to or from bite needs another
  // reading.
  if (bite != e.probed_as_bite) reprobe(e, bite);
}

void NewProjectState::remove_scan(size_t index) {
  if (index < scans.size()) scans.erase(scans.begin() + static_cast<std::ptrdiff_t>(index));
}

void NewProjectState::drop_scanned() {
  std::erase_if(scans, [](const ScanEntry& e) { return e.scanned.has_value(); });
}

bool NewProjectState::poll_probes() {
  bool changed = false;
  for (auto& [id, result] : prober.take()) {
    auto it = std::find_if(scans.begin(), scans.end(), [&](const ScanEntry& e) { return e.probe_id == id; });
    if (it == scans.end()) continue;
    if (result)
      it->probe = probe::Done{std::move(*result)};
    else
      it->probe = probe::Failed{std::move(result.error())};
    changed = true;
  }
  return changed;
}

bool NewProjectState::probing() const {
  return std::any_of(scans.begin(), scans.end(),
                     [](const ScanEntry& e) { return std::holds_alternative<probe::Reading>(e.probe); });
}

// First is a blank case id, second a blank alias; spaces alone count as blank.
std::pair<bool, bool> NewProjectState::problems() const {
  return {san::trim(case_id).empty(), san::trim(alias).empty()};
}

// A location the user picked wins; otherwise the path follows the fields, so case "A 12" with
// alias "demo" gives "A-12_demo.qvprj" in the folder.
Path NewProjectState::path() const {
  if (location) return *location;
  return folder / (file_stem(case_id, alias) + ".qvprj");
}

std::optional<NewProjectRequest> NewProjectState::request() const {
  const auto [no_case, no_alias] = problems();
  if (no_case || no_alias) return std::nullopt;
  NewProjectRequest r;
  r.module = module;
  r.case_id = std::string(san::trim(case_id));
  r.alias = std::string(san::trim(alias));
  r.notes = std::string(san::trim(notes));
  // Passes on the chosen role alone, so a role guessed from the file name travels as empty.
  for (const ScanEntry& e : scans) r.scans.emplace_back(e.scan_path, e.chosen_role);
  r.path = path();
  r.jaws = jaws;
  return r;
}

// --- helpers -----------------------------------------------------------------------

bool is_scan_file(const Path& path) {
  const std::string ext = lower_ascii(path.extension().string());
  return ext == ".stl" || ext == ".obj" || ext == ".ply";
}

std::string scans_left_out_text(size_t count) {
  return qv_i18n::tr_args("np-scans-limit", {{"count", std::to_string(count)}, {"max", std::to_string(kMaxScans)}});
}

// A path ending in a separator has no file name and is shown whole.
std::string file_name(const Path& path) {
  if (path.has_filename()) return qv_base::utf8_lossy(path.filename().string());
  return qv_base::utf8_lossy(path.string());
}

// Joins the parts that are not empty with "_"; two blank fields give "project", so the file always
// has a name.
std::string file_stem(std::string_view case_id, std::string_view alias) {
  const std::string c = stem_part(case_id), a = stem_part(alias);
  if (!c.empty() && !a.empty()) return c + "_" + a;
  if (!c.empty()) return c;
  if (!a.empty()) return a;
  return "project";
}

std::string entry_name(const ScanEntry& entry) {
  if (!entry.scanned) return file_name(entry.scan_path);
  const auto role = entry.role();
  if (!role) return qv_i18n::tr("np-scan-name-auto");
  const char* key = *role == ScanRole::Upper ? "jaw-upper-badge" : *role == ScanRole::Lower ? "jaw-lower-badge"
                                                                                             : "jaw-bite-badge";
  return qv_i18n::tr_args("np-scan-name", {{"role", qv_i18n::tr(key)}});
}

// An ending of .qvprj in any letter case is kept as typed; another one is replaced, so "case.zip"
// becomes "case.qvprj".
Path project_location(const Path& chosen) {
  if (lower_ascii(chosen.extension().string()) == ".qvprj") return chosen;
  Path p = chosen;
  p.replace_extension(".qvprj");
  return p;
}

}  // namespace qv_app::screens

namespace qv_app::screens::new_project {

// At w = 1600 the columns are 384, 544 and 1600 - 384 - 544 - 48 = 624 wide, the 48 being two gaps
// of 24. At w = 800 the last would be 288 and is raised to 360, which makes the row wider than w.
ColumnWidths columns(float w, float h) {
  ColumnWidths c;
  c.module = std::min(0.24f * w, 400.0f);
  c.cas = std::min(0.34f * w, 640.0f);
  c.scans = std::max(w - c.module - c.cas - 48.0f, 360.0f);
  c.height = std::max(h - 8.0f, 640.0f);
  return c;
}

std::string group_digits(uint64_t n, char sep) {
  const std::string d = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < d.size(); ++i) {
    // Separates where a multiple of three digits remains: 1234567 has 6 left at i = 1 and 3 left
    // at i = 4, giving 1,234,567. The test on i prevents a leading separator.
    if (i > 0 && (d.size() - i) % 3 == 0) out += sep;
    out += d[i];
  }
  return out;
}

// One unit is 1024 * 1024 bytes, so 1572864 gives "1.5".
std::string size_mb(uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

std::string unit_text(qv_mesh::io::Units unit) {
  using qv_mesh::io::Units;
  switch (unit) {
    case Units::Millimeters: return "mm";
    case Units::Meters: return "m → mm";
    case Units::Centimeters: return "cm → mm";
    case Units::Micrometers: return "µm → mm";
  }
  return "mm";
}

std::string facts_line(const ScanFacts& f, char sep) {
  const std::string size = size_mb(f.bytes), tri = group_digits(f.triangles, sep), units = unit_text(f.unit);
  return qv_i18n::tr_args("np-scan-facts", {{"size", size}, {"triangles", tri}, {"units", units}});
}

}  // namespace qv_app::screens::new_project
