// Role assignment of one import: a pure computation over the case's scans
// and the files' claims.
#include <algorithm>
#include <bit>
#include <cstring>

#include "qv_case/import.hpp"

namespace qv_case::import {
namespace {

// kBiteMax is this limit as message text, so the two must change together.
constexpr size_t kBiteLimit = 2;
constexpr const char* kBiteMax = "2";

// What occupies an arch: either one file of this import, with scans empty, or the case's existing
// scans.
struct Holder {
  bool incoming = false;
  std::vector<const Scan*> scans;  // Existing: in case order, never empty

  // An incoming file never counts as provisional here, even when placed as such, so a later file
  // cannot push it out.
  bool all_provisional() const {
    if (incoming || scans.empty()) return false;
    return std::all_of(scans.begin(), scans.end(),
                       [](const Scan* s) { return s->role_source == RoleSource::Provisional; });
  }
};

std::string role_arg(ScanRole r) { return r == ScanRole::Lower ? "lower" : "upper"; }

// IEEE total order of a float as an unsigned key.
uint32_t total_order_key(float f) {
  // Flipping all bits of negatives reverses their order, and setting the top bit puts the rest
  // above them: -1.0 gives 0x407fffff, 0.0 gives 0x80000000, 1.0 gives 0xbf800000. NaN gets a
  // fixed place too, which sorting needs for a consistent order.
  const uint32_t b = std::bit_cast<uint32_t>(f);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

// Working state of one allocation. holders_ tracks who has each arch as files are placed,
// reserved_ the arches promised to files still in pending_, and decisions stays parallel to the
// claims. Requested or hinted arches go first, then bites, then guessed arches, then the rest, so
// a weaker claim sees what stronger ones took.
class Slots {
 public:
  // Keeps views and a reference, and holders_ points into scans, so the arguments must outlive
  // this object.
  Slots(std::span<const Scan> scans, std::span<const FileClaim> claims, const std::optional<std::string>& locked)
      : scans_(scans), claims_(claims), locked_(locked) {
    decisions.resize(claims.size());
    for (ScanRole r : {ScanRole::Upper, ScanRole::Lower}) {
      Holder h;
      for (const Scan& s : scans)
        if (s.role == r) h.scans.push_back(&s);
      if (!h.scans.empty()) holders_[r] = std::move(h);
    }
  }

  void run() {
    // Both arches are reserved before either is placed. With a provisional Lower scan and files
    // claiming Lower and Upper, placing the Lower file then finds Upper taken and replaces the
    // scan instead of moving it there.
    claimed_arches(ScanRole::Lower);
    claimed_arches(ScanRole::Upper);
    for (const auto& [file, role] : pending_) {
      std::erase(reserved_, role);
      place(file, role, claims_[file].requested ? RoleSource::Explicit : RoleSource::FileName);
    }
    bites();
    std::vector<size_t> unassigned;
    for (size_t i = 0; i < claims_.size(); ++i)
      if (!claims_[i].requested && !claims_[i].hint) unassigned.push_back(i);
    detected(unassigned);
    provisional(unassigned);
  }

  std::vector<Decision> decisions;
  std::vector<ScanMove> moves;
  std::vector<ImportWarning> warnings;

 private:
  bool taken(ScanRole r) const {
    return holders_.contains(r) || std::find(reserved_.begin(), reserved_.end(), r) != reserved_.end();
  }

  void fail(size_t file, ImportError e) { decisions[file] = Decision::fail(std::move(e)); }

  void warn_file(size_t file, WarningCode code, std::string key, ScanRole role) {
    warnings.push_back(ImportWarning::make(code, std::move(key), {{"name", claims_[file].name}, {"role", role_arg(role)}}));
  }

  // A requested role beats hints: with one request and two hints for Lower, the request is kept
  // and both hints fail. Two requests, or two hints without a request, leave no winner and all
  // claimants fail.
  void claimed_arches(ScanRole r) {
    std::vector<size_t> explicit_, hinted;
    for (size_t i = 0; i < claims_.size(); ++i) {
      if (claims_[i].requested == r) explicit_.push_back(i);
      if (!claims_[i].requested && claims_[i].hint == r) hinted.push_back(i);
    }
    const size_t k = explicit_.empty() ? hinted.size() : explicit_.size();
    std::optional<size_t> single;
    if (k == 1) single = explicit_.empty() ? hinted[0] : explicit_[0];
    for (const auto* list : {&explicit_, &hinted})
      for (size_t i : *list)
        if (i != single) fail(i, ImportError::role_clash(claims_[i].name, r));
    if (single) {
      pending_.emplace_back(*single, r);
      reserved_.push_back(r);
    }
  }

  // Gives r to the file and deals with the scans already there: they move to the other arch if all
  // are provisional and it is free, else the file replaces them. A lock stops both, but an empty
  // arch can still be filled.
  void place(size_t file, ScanRole r, RoleSource source) {
    const ScanRole o = other_arch(r);
    std::vector<const Scan*> current;
    auto hr = holders_.find(r);
    const bool existing = hr != holders_.end() && !hr->second.incoming;
    if (existing) current = hr->second.scans;
    if (locked_ && !current.empty()) {
      fail(file, ImportError::arches_locked(*locked_));
      return;
    }
    // Must be evaluated before holders_[r] is overwritten below, since it reads the old holder;
    // current is a copy for the same reason.
    const bool move = !taken(o) && existing && hr->second.all_provisional();
    holders_[r] = Holder{true, {}};
    decisions[file] = Decision::place(r, source);
    if (move) {
      for (const Scan* p : current) {
        moves.push_back(ScanMove{p->id, r, o});
        warnings.push_back(moved_warning(*p, o));
      }
      // The moved scans still count as provisional, so a file detected for this arch can displace
      // them later.
      holders_[o] = Holder{false, current};
      return;
    }
    for (const Scan* p : current) {
      size_t target = file;
      ScanRole target_role = r;
      // Example: file A took Lower and pushed scan P to Upper, then file B is detected as Upper.
      // P's move and its warning are withdrawn, and P is listed as replaced by A in Lower, not by
      // B.
      auto m = std::find_if(moves.begin(), moves.end(), [&](const ScanMove& mv) { return mv.scan == p->id; });
      if (m != moves.end()) {
        // The scan was pushed here earlier in this import: it counts as
        // replaced by the file that took its first arch.
        const ScanMove undone = *m;
        moves.erase(m);
        // Matches by equality, so moved_warning must build the same warning for both the push and
        // this removal.
        std::erase(warnings, moved_warning(*p, undone.to));
        for (size_t i = 0; i < decisions.size(); ++i)
          if (decisions[i].kind == Decision::Kind::Place && decisions[i].role == undone.from) {
            target = i;
            break;
          }
        target_role = undone.from;
      }
      decisions[target].replaces.push_back(p->id);
      warnings.push_back(ImportWarning::make(
          WarningCode::Replaced, "case-import-warn-replaced",
          {{"name", claims_[target].name}, {"old", p->source_name}, {"role", std::string(to_text(target_role))}}));
    }
  }

  static ImportWarning moved_warning(const Scan& p, ScanRole to) {
    return ImportWarning::make(WarningCode::Provisional, "case-import-warn-provisional-moved",
                               {{"name", p.source_name}, {"role", std::string(to_text(to))}});
  }

  void bites() {
    std::vector<size_t> files;
    for (size_t i = 0; i < claims_.size(); ++i)
      if (claims_[i].requested == ScanRole::Bite) files.push_back(i);
    // Requested bites come before hinted ones, so they get the limited places first.
    for (size_t i = 0; i < claims_.size(); ++i)
      if (!claims_[i].requested && claims_[i].hint == ScanRole::Bite) files.push_back(i);
    std::vector<const Scan*> existing;
    for (const Scan& s : scans_)
      if (s.role == ScanRole::Bite) existing.push_back(&s);
    size_t free = existing.size() >= kBiteLimit ? 0 : kBiteLimit - existing.size();
    size_t count = 0;
    for (size_t i : files) {
      const std::string& name = claims_[i].name;
      if (count++ >= kBiteLimit) {
        warnings.push_back(ImportWarning::make(WarningCode::BiteLimit, "case-import-warn-bite-limit-skipped",
                                               {{"name", name}, {"max", kBiteMax}}));
        continue;
      }
      std::vector<Uuid> replaced;
      if (free > 0) {
        --free;
      } else {
        // Replacement starts from the last existing bite: with B1 and B2 present, the first file
        // replaces B2 and the second B1. existing cannot be empty here, since free places and
        // existing bites together cover two files.
        const Scan* last = existing.back();
        existing.pop_back();
        replaced.push_back(last->id);
        warnings.push_back(ImportWarning::make(WarningCode::BiteLimit, "case-import-warn-bite-limit-replaced",
                                               {{"name", name}, {"old", last->source_name}, {"max", kBiteMax}}));
      }
      decisions[i] = Decision::place(ScanRole::Bite,
                                     claims_[i].requested ? RoleSource::Explicit : RoleSource::FileName,
                                     std::move(replaced));
    }
  }

  void detected(const std::vector<size_t>& unassigned) {
    std::vector<size_t> files;
    for (size_t i : unassigned)
      if (claims_[i].guessed == ScanRole::Upper || claims_[i].guessed == ScanRole::Lower) files.push_back(i);
    std::stable_sort(files.begin(), files.end(), [&](size_t a, size_t b) {
      return total_order_key(claims_[a].confidence) > total_order_key(claims_[b].confidence);
    });
    for (size_t i : files) {
      const ScanRole r = *claims_[i].guessed, o = other_arch(r);
      auto hr = holders_.find(r);
      // An arch held only by provisional scans is open too unless locked, since place can then
      // move or replace them.
      const bool free = !taken(r) || (!locked_ && hr != holders_.end() && hr->second.all_provisional());
      if (free) {
        place(i, r, RoleSource::Detected);
      } else if (taken(o)) {
        fail(i, ImportError::needs_role(claims_[i].name));
      } else {
        place(i, o, RoleSource::Provisional);
        warn_file(i, WarningCode::ArchConflict, "case-import-warn-arch-conflict", o);
      }
    }
  }

  void provisional(const std::vector<size_t>& unassigned) {
    for (size_t i : unassigned) {
      // Guesses of an arch were settled by detected; a Bite guess is treated like no guess.
      if (claims_[i].guessed == ScanRole::Upper || claims_[i].guessed == ScanRole::Lower) continue;
      std::optional<ScanRole> r;
      if (!taken(ScanRole::Lower))
        r = ScanRole::Lower;
      else if (!taken(ScanRole::Upper))
        r = ScanRole::Upper;
      if (!r) {
        fail(i, ImportError::needs_role(claims_[i].name));
        continue;
      }
      place(i, *r, RoleSource::Provisional);
      warn_file(i, WarningCode::Provisional, "case-import-warn-provisional", *r);
    }
  }

  std::span<const Scan> scans_;
  std::span<const FileClaim> claims_;
  const std::optional<std::string>& locked_;
  std::map<ScanRole, Holder> holders_;
  std::vector<ScanRole> reserved_;
  std::vector<std::pair<size_t, ScanRole>> pending_;
};

}  // namespace

Decision Decision::fail(ImportError e) {
  Decision d;
  d.kind = Kind::Fail;
  d.error = std::move(e);
  return d;
}

Decision Decision::place(ScanRole role, RoleSource source, std::vector<Uuid> replaces) {
  Decision d;
  d.kind = Kind::Place;
  d.role = role;
  d.source = source;
  d.replaces = std::move(replaces);
  return d;
}

Allocation allocate_with(std::span<const Scan> scans, std::span<const FileClaim> claims,
                         const std::optional<std::string>& locked_module) {
  Slots s(scans, claims, locked_module);
  s.run();
  return Allocation{std::move(s.decisions), std::move(s.moves), std::move(s.warnings)};
}

Allocation allocate(std::span<const Scan> scans, std::span<const FileClaim> claims) {
  return allocate_with(scans, claims, std::nullopt);
}

// One opaque module is enough to lock the arches: it inherits the scan_replaced and scan_removed
// that clear nothing.
std::optional<std::string> locked_module(const CaseState& state) {
  for (const auto& [id, m] : state.modules)
    if (m.is_opaque()) return id;
  return std::nullopt;
}

std::optional<ImportError> check_arches(const CaseState& state) {
  if (auto id = locked_module(state)) return ImportError::arches_locked(*id);
  return std::nullopt;
}

}  // namespace qv_case::import
