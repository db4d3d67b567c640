#pragma once
// The New-project form: module, case description, jaws and the scan list,
// each scan looked at ("probed": size, triangles, unit) by a few threads
// while the user goes on typing, and the request that Create project
// hands to project creation. Only the UI thread touches the state.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/import.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_workspace/core/links.hpp"

namespace qv_app::screens {

using Path = std::filesystem::path;
using ScanOutput = qv_workspace::workspace::ScanOutput;

// What creation receives; texts trimmed, scans in list order with the
// role the user chose (absent: the import decides).
struct NewProjectRequest {
  std::string module;
  std::string case_id;
  std::string alias;
  std::string notes;
  std::vector<std::pair<Path, std::optional<qv_case::ScanRole>>> scans;
  Path path;
  qv_case::Jaws jaws = qv_case::Jaws::Both;
};

struct ScanFacts {
  uint64_t bytes = 0;  // 0 when the size cannot be asked
  uint64_t triangles = 0;
  qv_mesh::io::Units unit = qv_mesh::io::Units::Millimeters;
  // Read without rescaling while the size suggests another unit: "m", "cm"
  // or "um".
  std::optional<std::string> suspect_unit;
  bool operator==(const ScanFacts&) const = default;
};

namespace probe {
struct Reading {};
struct Done {
  ScanFacts facts;
};
struct Failed {
  qv_case::import::ImportError error;
};
}  // namespace probe
using Probe = std::variant<probe::Reading, probe::Done, probe::Failed>;

using ProbeResult = std::expected<ScanFacts, qv_case::import::ImportError>;
using ProbeFn = std::function<ProbeResult(const Path&, const qv_case::import::PrepareOptions&, const qv_jobs::JobCtx&)>;
// Starts a named thread; false when it cannot (a seam for tests).
using ThreadStart = std::function<bool(const char* name, std::function<void()> body)>;

// Reads and prepares the file, keeps only its facts.
ProbeResult probe_file(const Path& path, const qv_case::import::PrepareOptions& options, const qv_jobs::JobCtx& ctx);

// A probe reads and prepares a whole mesh: a project form holds at most as
// many scans as one import takes, and their probes wait in one queue read by
// at most kProbeThreads threads.
inline constexpr size_t kMaxScans = qv_case::import::kMaxImportFiles;
inline constexpr size_t kProbeThreads = 2;

// Queues probes for "qv-scan-probe" threads and collects their answers. A
// probe cancelled while it waits is never run.
class Prober {
 public:
  struct Task {
    Path path;
    uint64_t id = 0;
    qv_jobs::JobCtx ctx;
    qv_case::import::PrepareOptions options;
  };
  struct Mailbox {
    std::mutex lock;
    std::vector<std::pair<uint64_t, ProbeResult>> items;
    std::deque<Task> queue;
    size_t threads = 0;  // reading the queue
  };
  explicit Prober(ProbeFn fn = probe_file, ThreadStart start = {});
  struct Started {
    qv_jobs::CancelToken token;
    uint64_t id = 0;
    Probe probe;
  };
  Started start(const Path& path, bool rescale);
  // Every answer waiting, without waiting.
  std::vector<std::pair<uint64_t, ProbeResult>> take();
  uint64_t next_id() const { return next_id_; }
  std::string debug() const;

 private:
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<const ProbeFn> fn_;
  ThreadStart start_;
  uint64_t next_id_ = 0;
};

struct ScanEntry {
  ScanEntry() = default;
  // A moved-from entry keeps a fresh token, so dropping it cancels nothing.
  ScanEntry(ScanEntry&& o) noexcept;
  ScanEntry& operator=(ScanEntry&&);
  ScanEntry(const ScanEntry&) = delete;
  ScanEntry& operator=(const ScanEntry&) = delete;
  // Dropping an entry cancels its probe; a scanner entry's folder goes
  // with it.
  ~ScanEntry();

  Path scan_path;
  std::optional<ScanOutput> scanned;
  Probe probe = probe::Reading{};
  qv_jobs::CancelToken cancel_token;
  uint64_t probe_id = 0;
  bool probed_as_bite = false;
  std::optional<qv_case::ScanRole> name_role;
  std::optional<qv_case::ScanRole> chosen_role;

  std::optional<qv_case::ScanRole> role() const { return chosen_role ? chosen_role : name_role; }
};

class NewProjectState {
 public:
  static NewProjectState make(Path folder, ProbeFn fn = probe_file, ThreadStart start = {});

  // The scan files among paths not yet in the list, up to kMaxScans in
  // all; how many scan files were left out for the limit.
  size_t add_scans(const std::vector<Path>& paths);
  void add_scan_output(ScanOutput output);
  void cycle_scan(size_t index);
  void remove_scan(size_t index);
  void drop_scanned();
  bool poll_probes();
  bool probing() const;
  // (case id blank, alias blank)
  std::pair<bool, bool> problems() const;
  Path path() const;
  std::optional<NewProjectRequest> request() const;

  Prober prober;
  std::string module = "aligners";
  std::string case_id;
  std::string alias;
  std::string notes;
  std::vector<ScanEntry> scans;
  std::vector<std::string> failures;
  Path folder;
  std::optional<Path> location;
  std::optional<std::string> create_error;
  bool show_required = false;
  qv_case::Jaws jaws = qv_case::Jaws::Both;

 private:
  NewProjectState(Prober p, Path f) : prober(std::move(p)), folder(std::move(f)) {}
  void reprobe(ScanEntry& e, bool bite);
};

// Whether creation can import the file (stl, obj, ply in any case).
bool is_scan_file(const Path& path);
// The warning for scan files add_scans left out.
std::string scans_left_out_text(size_t count);
// The last component lossily as text, else the whole path.
std::string file_name(const Path& path);
// "{case}_{alias}" with every character but letters, digits and "_" made
// "-"; one of them alone; "project" for neither.
std::string file_stem(std::string_view case_id, std::string_view alias);
std::string entry_name(const ScanEntry& entry);
// The chosen location with its extension made "qvprj" (kept when it is
// already that in any letter case).
Path project_location(const Path& chosen);

}  // namespace qv_app::screens

namespace qv_app::screens::new_project {

struct ColumnWidths {
  float module = 0;
  float cas = 0;
  float scans = 0;
  float height = 0;
};
ColumnWidths columns(float width, float height);
// 1234567 -> "1,234,567" with `sep` ","; "." in Italian.
std::string group_digits(uint64_t n, char sep);
// The arguments of the facts line: size in MB with one decimal, the
// triangle count grouped, the unit and its conversion ("cm → mm").
std::string size_mb(uint64_t bytes);
std::string unit_text(qv_mesh::io::Units unit);
std::string facts_line(const ScanFacts& facts, char sep);

}  // namespace qv_app::screens::new_project
