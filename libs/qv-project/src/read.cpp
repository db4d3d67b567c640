/*
 * Loads a project archive into a Project plus a list of issues, and decides whether the result may
 * only be read. Archive wraps libzip and caps every read; Loader checks entries against the size
 * and hash in the manifest and collects issues; load drives both. Control runs from the file type
 * and MIME entry through the manifest and the size limits to the case, the modules and finally the
 * meshes. Damage to the basic structure ends the load with a QvprjError, while damage to a single
 * part becomes a LoadIssue and loading goes on. The limits must be checked before the bulk of the
 * data is unpacked.
 */
#include "qv_project/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "qv_base/file.hpp"
#include "qv_mesh/qvm.hpp"
#include "qv_project/migrate.hpp"

namespace qv_project {

// --- issues ---

namespace {
// Fills the fields shared by most kinds; factories that need found, supported or mesh set them
// afterwards.
LoadIssue issue(LoadIssueKind kind, std::string name, std::string text = {}) {
  LoadIssue i;
  i.kind = kind;
  i.name = std::move(name);
  i.text = std::move(text);
  return i;
}
}  // namespace

LoadIssue LoadIssue::unsupported_version(uint32_t found, uint32_t supported) {
  LoadIssue i = issue(LoadIssueKind::UnsupportedVersion, {});
  i.found = found;
  i.supported = supported;
  return i;
}
LoadIssue LoadIssue::missing_entry(std::string name) { return issue(LoadIssueKind::MissingEntry, std::move(name)); }
LoadIssue LoadIssue::unlisted_entry(std::string name) { return issue(LoadIssueKind::UnlistedEntry, std::move(name)); }
LoadIssue LoadIssue::hash_mismatch(std::string name) { return issue(LoadIssueKind::HashMismatch, std::move(name)); }
LoadIssue LoadIssue::unreadable(std::string name, std::string text) {
  return issue(LoadIssueKind::Unreadable, std::move(name), std::move(text));
}
LoadIssue LoadIssue::invalid_mesh(std::string name, std::string text) {
  return issue(LoadIssueKind::InvalidMesh, std::move(name), std::move(text));
}
LoadIssue LoadIssue::missing_mesh(const BlobRef& ref) {
  LoadIssue i = issue(LoadIssueKind::MissingMesh, {});
  i.mesh = ref;
  return i;
}
LoadIssue LoadIssue::unknown_module(std::string id) { return issue(LoadIssueKind::UnknownModule, std::move(id)); }
LoadIssue LoadIssue::newer_module_schema(std::string id, uint32_t found, uint32_t supported) {
  LoadIssue i = issue(LoadIssueKind::NewerModuleSchema, std::move(id));
  i.found = found;
  i.supported = supported;
  return i;
}
LoadIssue LoadIssue::undecodable_module(std::string id, std::string text) {
  return issue(LoadIssueKind::UndecodableModule, std::move(id), std::move(text));
}

// These two kinds lose nothing: load keeps the module's JSON and schema version as opaque data, so
// it can be written back. With any other issue, saving could replace the file with a project that
// lacks something.
bool LoadIssue::makes_read_only() const {
  return kind != LoadIssueKind::UnknownModule && kind != LoadIssueKind::NewerModuleSchema;
}

std::string LoadIssue::message() const {
  using std::to_string;
  switch (kind) {
    case LoadIssueKind::UnsupportedVersion:
      return "format version " + to_string(found) + " is newer than the supported " + to_string(supported);
    case LoadIssueKind::MissingEntry: return "missing entry " + name;
    case LoadIssueKind::UnlistedEntry: return "entry " + name + " is not listed in the manifest";
    case LoadIssueKind::HashMismatch: return "corrupt entry " + name + ": hash mismatch";
    case LoadIssueKind::Unreadable: return "cannot read " + name + ": " + text;
    case LoadIssueKind::InvalidMesh: return "invalid mesh " + name + ": " + text;
    case LoadIssueKind::MissingMesh: return "mesh " + mesh.to_hex() + " could not be loaded";
    case LoadIssueKind::UnknownModule: return "module " + name + " is unknown: state kept as is";
    case LoadIssueKind::NewerModuleSchema:
      return "module " + name + " state has schema " + to_string(found) + ", newer than the supported " +
             to_string(supported) + ": kept as is";
    case LoadIssueKind::UndecodableModule: return "module " + name + " state could not be decoded: " + text;
  }
  return {};
}

std::string LoadIssue::debug() const {
  const auto quoted = [](std::string_view s) { return qv_json::quoted(s); };
  using std::to_string;
  switch (kind) {
    case LoadIssueKind::UnsupportedVersion:
      return "UnsupportedVersion { found: " + to_string(found) + ", supported: " + to_string(supported) + " }";
    case LoadIssueKind::MissingEntry: return "MissingEntry(" + quoted(name) + ")";
    case LoadIssueKind::UnlistedEntry: return "UnlistedEntry(" + quoted(name) + ")";
    case LoadIssueKind::HashMismatch: return "HashMismatch(" + quoted(name) + ")";
    case LoadIssueKind::Unreadable: return "Unreadable(" + quoted(name) + ", " + quoted(text) + ")";
    case LoadIssueKind::InvalidMesh: return "InvalidMesh(" + quoted(name) + ", " + quoted(text) + ")";
    case LoadIssueKind::MissingMesh: return "MissingMesh(" + mesh.debug() + ")";
    case LoadIssueKind::UnknownModule: return "UnknownModule(" + quoted(name) + ")";
    case LoadIssueKind::NewerModuleSchema:
      return "NewerModuleSchema { id: " + quoted(name) + ", found: " + to_string(found) +
             ", supported: " + to_string(supported) + " }";
    case LoadIssueKind::UndecodableModule: return "UndecodableModule(" + quoted(name) + ", " + quoted(text) + ")";
  }
  return {};
}

namespace read {
namespace {

// Caps the manifest, which is read before any declared size is known, and also caps the memory
// that read_index reserves up front.
constexpr uint64_t kManifestLimit = 64ull << 20;
constexpr uint64_t kEntryLimit = 2ull << 30;
constexpr uint64_t kTotalLimit = 16ull << 30;
constexpr uint64_t kTotalPerFileByte = 1100;
// Real meshes and JSON inflate a few times; an entry above the free size
// that claims to inflate more than this is a bomb.
constexpr uint64_t kRatioFreeBytes = 16ull << 20;
constexpr uint64_t kMaxInflation = 200;
// Over the whole archive: what is not stored flat inflates at most this much
// beyond one free allowance, so many entries just under the free size each
// cannot add up to a bomb.
constexpr uint64_t kArchiveFreeBytes = 16ull << 20;
// Module states are the case's records (meshes and labels are blobs): all of
// them together stay well below this.
constexpr uint64_t kModuleStatesLimit = 64ull << 20;
// Our saves write only the meshes the case references; others get this much.
constexpr uint64_t kUnreferencedLimit = 16ull << 20;
// Doubles as "no cap" for reads and as the ceiling at which the size sums stop instead of wrapping
// round.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// A system error keeps its errno, so callers can tell a disk or permission problem from a
// malformed archive.
QvprjError zip_error_to_qvprj(zip_error_t* err) {
  if (zip_error_system_type(err) == ZIP_ET_SYS && zip_error_code_system(err) != 0)
    return QvprjError::from_io(std::error_code(zip_error_code_system(err), std::generic_category()));
  return QvprjError::zip(zip_error_strerror(err));
}

// The zip_error_t may own the text, so the string is copied before zip_error_fini.
std::string zip_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

std::string_view as_text(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Read-only view of one zip file. raw_ follows the archive order and holds names as stored;
// by_name_ maps names converted to UTF-8 to their index. It owns the libzip handle, and through it
// the FILE, until destruction.
class Archive {
 public:
  ~Archive() {
    if (za_) zip_discard(za_);
  }

  // Takes over f in every outcome, so the caller must not close it, even after an error.
  std::expected<void, QvprjError> open(FILE* f) {
    // setvbuf has to come before the first read on the stream; the fstat in load works on the
    // descriptor and does not count.
    setvbuf(f, nullptr, _IOFBF, 8192);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_filep_create(f, 0, -1, &err);
    if (!src) {
      // No source exists yet to own the stream, so it is closed by hand here. Further down,
      // freeing the source closes it.
      std::fclose(f);
      QvprjError e = zip_error_to_qvprj(&err);
      zip_error_fini(&err);
      return std::unexpected(e);
    }
    za_ = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za_) {
      // libzip takes the source over only when the open succeeds; after a failure it still belongs
      // to this method.
      zip_source_free(src);
      QvprjError e = zip_error_to_qvprj(&err);
      zip_error_fini(&err);
      return std::unexpected(e);
    }
    zip_error_fini(&err);
    const zip_int64_t n = zip_get_num_entries(za_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* raw = zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      std::string name = qv_json::utf8_lossy(raw ? raw : "");
      // Different raw names can become equal once invalid bytes are replaced, and they count as
      // duplicates too. The map keeps the first index; load refuses the archive later.
      if (!by_name_.emplace(name, static_cast<zip_uint64_t>(i)).second) duplicates_ = true;
      raw_.push_back(raw ? raw : "");
    }
    return {};
  }

  size_t size() const { return raw_.size(); }
  const std::string& raw_name(size_t i) const { return raw_[i]; }
  bool holds(const std::string& name) const { return by_name_.contains(name); }
  bool duplicates() const { return duplicates_; }
  const std::map<std::string, zip_uint64_t>& names() const { return by_name_; }

  // A returned record may still lack fields, so callers test the valid bits before they use a size
  // or method.
  std::optional<zip_stat_t> stat(zip_uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0) return std::nullopt;
    return st;
  }

  // The entry's bytes, never more than e + 1 of them; with `test`, the
  // recorded size must be e.
  std::expected<std::vector<uint8_t>, std::string> read_index(zip_uint64_t index, uint64_t e, bool test) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0) return std::unexpected(std::string(zip_strerror(za_)));
    const uint64_t recorded = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (test && recorded != e)
      return std::unexpected("size " + std::to_string(recorded) + " differs from the manifest (" + std::to_string(e) +
                             " bytes)");
    zip_file_t* zf = zip_fopen_index(za_, index, 0);
    if (!zf) return std::unexpected(std::string(zip_strerror(za_)));
    // The extra byte exposes an entry that inflates beyond its claim: with e = 10 and 5000 real
    // bytes, reading stops at 11 and the caller sees that 11 differs from 10. kNoLimit is left
    // alone because adding 1 would wrap to 0.
    const uint64_t limit = e == kNoLimit ? kNoLimit : e + 1;
    std::vector<uint8_t> out;
    // Both sizes are only claims from the file, so at most 64 MiB is reserved ahead; a larger
    // entry grows the buffer as bytes arrive.
    out.reserve(static_cast<size_t>(std::min({e, recorded, kManifestLimit})));
    std::vector<uint8_t> chunk(64 * 1024);
    while (out.size() < limit) {
      const uint64_t want = std::min<uint64_t>(chunk.size(), limit - out.size());
      const zip_int64_t n = zip_fread(zf, chunk.data(), want);
      if (n < 0) {
        std::string text = zip_file_strerror(zf);
        zip_fclose(zf);
        return std::unexpected(text);
      }
      if (n == 0) break;
      out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    zip_fclose(zf);
    return out;
  }

  std::expected<std::vector<uint8_t>, std::string> read(const std::string& name, uint64_t e, bool test) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::unexpected(zip_text(ZIP_ER_NOENT));
    return read_index(it->second, e, test);
  }

 private:
  zip_t* za_ = nullptr;
  std::vector<std::string> raw_;
  std::map<std::string, zip_uint64_t> by_name_;  // first entry of each converted name
  bool duplicates_ = false;
};

// Pairs the archive with the manifest's entries and gathers the issues found on the way. It holds
// references, so both must outlive it.
class Loader {
 public:
  Loader(const Archive& a, const std::map<std::string, EntryInfo>& entries) : a_(a), entries_(entries) {}

  // True only if the manifest lists the entry and the archive holds it. read_verified needs this
  // first, since at() throws for an unlisted name.
  bool available(const std::string& name) const { return entries_.contains(name) && a_.holds(name); }

  std::optional<std::vector<uint8_t>> read_verified(const std::string& name) {
    const EntryInfo& info = entries_.at(name);
    auto bytes = a_.read(name, info.bytes, true);
    if (!bytes) {
      issues.push_back(LoadIssue::unreadable(name, bytes.error()));
      return std::nullopt;
    }
    // The recorded size was compared in read_index; this checks the bytes that really came out,
    // first by count and then by hash. On failure the issue is already recorded, so callers just
    // skip the part.
    if (bytes->size() != info.bytes || BlobRef::of_bytes(*bytes) != info.blake3) {
      issues.push_back(LoadIssue::hash_mismatch(name));
      return std::nullopt;
    }
    return std::move(*bytes);
  }

  std::vector<LoadIssue> issues;

 private:
  const Archive& a_;
  const std::map<std::string, EntryInfo>& entries_;
};

// 10 is the 6 characters of "blobs/" plus the 4 of ".qvm". load uses the same numbers to cut out
// the hash.
bool is_mesh_entry(const std::string& name) {
  return name.size() >= 10 && name.starts_with("blobs/") && name.ends_with(".qvm");
}

}  // namespace

// Issues never make the call fail; an error is returned only when no usable project can be built
// or a limit is exceeded.
std::expected<LoadOutcome, QvprjError> load(const std::filesystem::path& path, const ModuleCodecs& codecs) {
  // Opened without blocking, so that a FIFO is refused below, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(QvprjError::from_io(std::error_code(errno, std::generic_category())));
  // The flag was needed only for the open itself; reads should block as usual.
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    // errno is saved before close, which may overwrite it.
    const auto ec = std::error_code(errno, std::generic_category());
    ::close(fd);
    return std::unexpected(QvprjError::from_io(ec));
  }
  struct stat st {};
  if (::fstat(fileno(f), &st) != 0) {
    auto ec = std::error_code(errno, std::generic_category());
    std::fclose(f);
    return std::unexpected(QvprjError::from_io(ec));
  }
  // Directories, pipes and devices end here, so st_size below is a real file length on which the
  // limits can be based.
  if (!S_ISREG(st.st_mode)) {
    std::fclose(f);
    return std::unexpected(QvprjError::from_io(qv_base::make_error_code(qv_base::FileErrc::NotRegular)));
  }
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  Archive a;
  if (auto r = a.open(f); !r) return std::unexpected(r.error());

  // The first entry is the stored MIME text, and nothing else.
  {
    // The raw name is compared, so a name that only looks right after conversion does not pass.
    if (a.size() == 0 || a.raw_name(0) != "mimetype") return std::unexpected(QvprjError::not_a_project());
    auto s = a.stat(0);
    if (!s || !(s->valid & ZIP_STAT_COMP_METHOD) || s->comp_method != ZIP_CM_STORE || s->size != kMimeType.size())
      return std::unexpected(QvprjError::not_a_project());
    auto bytes = a.read_index(0, kMimeType.size(), true);
    if (!bytes || as_text(*bytes) != kMimeType) return std::unexpected(QvprjError::not_a_project());
  }

  // No size is known yet, so the recorded one is not tested. The cap lets one byte too many
  // through, which the size check below turns into an error.
  auto manifest_bytes = a.read("manifest.json", kManifestLimit, false);
  if (!manifest_bytes) return std::unexpected(QvprjError::missing_entry("manifest.json"));
  if (manifest_bytes->size() > kManifestLimit) return std::unexpected(QvprjError::corrupt("manifest.json is too large"));
  auto manifest_doc = qv_json::parse(as_text(*manifest_bytes));
  if (!manifest_doc) return std::unexpected(QvprjError::from_json(manifest_doc.error()));
  manifest_bytes->clear();
  manifest_bytes->shrink_to_fit();
  qv_json::Value& mdoc = *manifest_doc;

  if (!mdoc.is_object()) return std::unexpected(QvprjError::not_a_project());
  if (auto it = mdoc.find("format"); it == mdoc.end() || !it->is_string() || it->get_ref<const std::string&>() != kFormat)
    return std::unexpected(QvprjError::not_a_project());

  uint32_t version = 0;
  {
    auto it = mdoc.find("format_version");
    // Negative and fractional numbers are refused along with values beyond 32 bits, which the cast
    // would cut off.
    if (it == mdoc.end() || !it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
      return std::unexpected(QvprjError::corrupt("manifest.format_version is missing or invalid"));
    version = static_cast<uint32_t>(it->get<uint64_t>());
  }
  std::vector<LoadIssue> early;
  // A newer format is not refused yet: if its manifest and case still fit the current types, the
  // project opens read-only.
  if (version > kFormatVersion) early.push_back(LoadIssue::unsupported_version(version, kFormatVersion));

  std::map<std::string, EntryInfo> entries;
  {
    auto it = mdoc.find("entries");
    if (it == mdoc.end()) return std::unexpected(QvprjError::corrupt("manifest.entries is missing"));
    auto r = qv_json::read<std::map<std::string, EntryInfo>>(*it);
    if (!r) return std::unexpected(QvprjError::from_json(r.error()));
    entries = std::move(*r);
  }

  // With two entries of one name, the checks could look at one and another program at the other.
  // It comes after the format checks, so a foreign zip is reported as not a project.
  if (a.duplicates()) return std::unexpected(QvprjError::corrupt("duplicate archive entry names"));

  {
    uint64_t total = 0, states = 0;
    // Saturates instead of wrapping, so huge declared sizes cannot add up to a small total.
    auto add = [](uint64_t sum, uint64_t n) { return sum > kNoLimit - n ? kNoLimit : sum + n; };
    for (const auto& [name, info] : entries) {
      // Entries that the archive lacks are never unpacked; they are reported as missing further
      // down.
      if (!a.holds(name)) continue;
      if (info.bytes > kEntryLimit)
        return std::unexpected(QvprjError::corrupt(name + " declares " + std::to_string(info.bytes) +
                                                   " bytes, more than the limit of " + std::to_string(kEntryLimit)));
      total = add(total, info.bytes);
      if (name.starts_with("modules/") && name.ends_with("/state.json")) states = add(states, info.bytes);
    }
    // For a 1 MiB file by_file is 1100 MiB and by_ratio is 16 + 200 = 216 MiB, so 216 MiB applies.
    // For 10 KiB by_file is the smaller, at about 10.7 MiB. Bounding the declared sizes bounds the
    // real work, because read_index stops one byte past them.
    const uint64_t by_file = file_size > kNoLimit / kTotalPerFileByte ? kNoLimit : file_size * kTotalPerFileByte;
    const uint64_t by_ratio = add(kArchiveFreeBytes, file_size > kNoLimit / kMaxInflation ? kNoLimit : file_size * kMaxInflation);
    const uint64_t limit = std::min({by_file, by_ratio, kTotalLimit});
    if (total > limit)
      return std::unexpected(QvprjError::corrupt("entries declare " + std::to_string(total) +
                                                 " bytes in total, more than the limit of " + std::to_string(limit)));
    if (states > kModuleStatesLimit)
      return std::unexpected(QvprjError::corrupt("module states declare " + std::to_string(states) +
                                                 " bytes in total, more than the limit of " +
                                                 std::to_string(kModuleStatesLimit)));
    for (const auto& [name, info] : entries) {
      if (!a.holds(name) || info.bytes <= kRatioFreeBytes) continue;
      const auto st = a.stat(a.names().at(name));
      // An unknown packed size counts as 0 and is refused, which also avoids dividing by zero. 20
      // MiB from 100000 bytes gives 209 and fails; from 110000 bytes it gives 190 and passes.
      const uint64_t packed = st && (st->valid & ZIP_STAT_COMP_SIZE) ? st->comp_size : 0;
      if (packed == 0 || info.bytes / packed >= kMaxInflation)
        return std::unexpected(QvprjError::corrupt(name + " declares " + std::to_string(info.bytes) + " bytes from " +
                                                   std::to_string(packed) + " stored, more than " +
                                                   std::to_string(kMaxInflation) + " times as many"));
    }
  }

  Loader l(a, entries);
  l.issues = std::move(early);
  for (const auto& [name, index] : a.names())
    if (name != "mimetype" && name != "manifest.json" && !entries.contains(name))
      l.issues.push_back(LoadIssue::unlisted_entry(name));
  for (const auto& [name, info] : entries)
    if (!a.holds(name)) l.issues.push_back(LoadIssue::missing_entry(name));

  // The one entry besides the manifest without which there is no project, so its absence is an
  // error and not an issue.
  if (!l.available("case.json")) return std::unexpected(QvprjError::missing_entry("case.json"));
  qv_json::Value case_doc;
  {
    const EntryInfo& info = entries.at("case.json");
    auto bytes = a.read("case.json", info.bytes, true);
    if (!bytes) return std::unexpected(QvprjError::corrupt("case.json: " + bytes.error()));
    // read_verified is not used here because it would drop the bytes. A case with a wrong hash is
    // still opened if it parses, and the issue makes the project read-only.
    if (bytes->size() != info.bytes || BlobRef::of_bytes(*bytes) != info.blake3)
      l.issues.push_back(LoadIssue::hash_mismatch("case.json"));
    auto doc = qv_json::parse(as_text(*bytes));
    if (!doc) return std::unexpected(QvprjError::from_json(doc.error()));
    case_doc = std::move(*doc);
  }

  std::optional<qv_json::Value> history;
  if (l.available("history/steps.json")) {
    if (auto bytes = l.read_verified("history/steps.json")) {
      auto doc = qv_json::parse(as_text(*bytes));
      if (doc)
        history = std::move(*doc);
      else
        l.issues.push_back(LoadIssue::unreadable("history/steps.json", doc.error().message()));
    }
  }

  // Works on the raw documents and so must come before the typed reads below. Newer versions have
  // no step to run.
  if (version <= kFormatVersion)
    if (auto r = migrate_container(mdoc, case_doc, version); !r) return std::unexpected(r.error());

  auto manifest = qv_json::read<Manifest>(mdoc);
  auto decoded_case = manifest ? qv_json::read<qv_case::Case>(case_doc) : qv_json::Result<qv_case::Case>{};
  if (!manifest || !decoded_case) {
    // For a newer format, the version explains the failure better than the field that happened not
    // to parse.
    if (version > kFormatVersion) return std::unexpected(QvprjError::unsupported_version(version, kFormatVersion));
    return std::unexpected(QvprjError::from_json(manifest ? decoded_case.error() : manifest.error()));
  }
  // Frees both JSON trees before the modules and meshes need memory; neither is used again.
  mdoc = nullptr;
  case_doc = nullptr;

  Project project(std::move(*manifest), qv_case::CaseState(std::move(*decoded_case)));
  project.history = history ? std::move(*history) : qv_json::Value::array();
  qv_case::CaseState& state = project.state;

  for (const ModuleEntry& m : project.manifest.modules) {
    // The id is about to become part of an entry path, so a bad one stops the load.
    if (!valid_module_id(m.id)) return std::unexpected(QvprjError::corrupt("invalid module id " + qv_json::quoted(m.id)));
    const std::string p = module_state_path(m.id);
    if (!l.available(p)) continue;
    auto bytes = l.read_verified(p);
    if (!bytes) continue;
    auto doc = qv_json::parse(as_text(*bytes));
    if (!doc) {
      l.issues.push_back(LoadIssue::unreadable(p, doc.error().message()));
      continue;
    }
    const ModuleCodec* codec = codecs.get(m.id);
    if (!codec) {
      l.issues.push_back(LoadIssue::unknown_module(m.id));
      // The JSON is kept under its own schema version, so a module this program does not know
      // survives a load and save.
      state.set_module(m.id, qv_case::ModuleState::make<qv_case::OpaqueModuleData>(m.schema_version, std::move(*doc)));
      continue;
    }
    if (m.schema_version > codec->current) {
      l.issues.push_back(LoadIssue::newer_module_schema(m.id, m.schema_version, codec->current));
      state.set_module(m.id, qv_case::ModuleState::make<qv_case::OpaqueModuleData>(m.schema_version, std::move(*doc)));
      continue;
    }
    // doc is passed as a copy, since migrations change their input even when a later step fails.
    // The untouched original is then what the opaque fallback stores.
    auto decoded = codec->decode_from(*doc, m.schema_version);
    if (decoded) {
      state.set_module(m.id, std::move(*decoded));
    } else {
      l.issues.push_back(LoadIssue::undecodable_module(m.id, decoded.error().text));
      state.set_module(m.id, qv_case::ModuleState::make<qv_case::OpaqueModuleData>(m.schema_version, std::move(*doc)));
    }
  }

  {
    const qv_case::BlobSet refs = state.referenced_blobs();
    uint64_t unreferenced = 0;
    for (const auto& [name, info] : entries)
      if (is_mesh_entry(name) && a.holds(name) && !refs.contains(info.blake3))
        unreferenced = unreferenced > kNoLimit - info.bytes ? kNoLimit : unreferenced + info.bytes;
    // Summed from declared sizes, so unused bulk is refused before any mesh is unpacked.
    if (unreferenced > kUnreferencedLimit)
      return std::unexpected(QvprjError::corrupt("meshes that the case does not use declare " +
                                                 std::to_string(unreferenced) + " bytes, more than the limit of " +
                                                 std::to_string(kUnreferencedLimit)));
  }

  qv_case::BlobStore store;
  for (const auto& [name, info] : entries) {
    if (!is_mesh_entry(name) || !a.holds(name)) continue;
    // The name, the manifest and the content must all give the same hash. This compares the first
    // two; read_verified then covers the content.
    if (name.substr(6, name.size() - 10) != info.blake3.to_hex()) {
      l.issues.push_back(LoadIssue::hash_mismatch(name));
      continue;
    }
    auto bytes = l.read_verified(name);
    if (!bytes) continue;
    auto mesh = qv_mesh::qvm::decode(*bytes);
    // The packed form is released before the next mesh, so only one is held at a time.
    bytes->clear();
    bytes->shrink_to_fit();
    if (!mesh) {
      l.issues.push_back(LoadIssue::invalid_mesh(name, mesh.error().message()));
      continue;
    }
    store.insert_verified(info.blake3, std::make_shared<const qv_mesh::TriMesh>(std::move(*mesh)));
  }
  {
    const qv_case::BlobSet refs = state.referenced_blobs();
    std::vector<BlobRef> sorted(refs.begin(), refs.end());
    // Sorting gives the issues a fixed order, whatever order the set yields. A mesh skipped above
    // for damage shows up here as well if the case refers to it.
    std::ranges::sort(sorted);
    for (const BlobRef& r : sorted)
      if (!store.contains(r)) l.issues.push_back(LoadIssue::missing_mesh(r));
  }
  state.blobs = std::move(store);

  // A damaged thumbnail leaves the field empty, but its issue still makes the project read-only.
  if (l.available("thumbnail.png")) project.thumbnail = l.read_verified("thumbnail.png");

  LoadOutcome out{std::move(project), std::move(l.issues), false};
  // Computed last and from out.issues, because the loader's list has been moved away.
  out.read_only = std::ranges::any_of(out.issues, &LoadIssue::makes_read_only);
  return out;
}

}  // namespace read
}  // namespace qv_project
