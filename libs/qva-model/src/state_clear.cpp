// Clearing the results that depend on a role, an arch's seeds or its
// labels; the crown, bite and doubt bookkeeping; the reactions to removed
// scans.
#include <algorithm>
#include <cctype>

#include "qva_model/state.hpp"

namespace qva_model {

namespace {

// Tells whether something was removed, which is what the callers need to decide if a result's name
// goes into their list.
template <class T, class Pred>
bool erase_from(std::vector<T>& v, Pred pred) {
  return std::erase_if(v, pred) > 0;
}

template <class M, class K>
bool erase_key(M& m, const K& k) {
  return m.erase(k) > 0;
}

// Whether a bite-scan fit of a registration may be the removed scan. The
// registration names a scan by its source name, with " (n)" after it when
// an earlier bite scan had the same name; either form counts.
bool fit_names(std::string_view fit, std::string_view source) {
  if (fit == source) return true;
  // The shortest suffix, " (2)", has four characters, so a shorter name cannot match. For the
  // source "bite", "bite (2)" passes this line and leaves " (2)" as the rest.
  if (fit.size() < source.size() + 4 || !fit.starts_with(source)) return false;
  std::string_view rest = fit.substr(source.size());
  if (!rest.starts_with(" (") || !rest.ends_with(')')) return false;
  // Cuts the two characters in front and the bracket at the end, so " (12)" leaves "12".
  std::string_view digits = rest.substr(2, rest.size() - 3);
  // A number with a leading zero is refused, so "bite (0)" and "bite (02)" are not taken for the
  // scan "bite".
  if (digits.empty() || digits[0] == '0') return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The flag and the report go together, and the return value says whether either was there.
bool AlignersState::forget_bite() {
  const bool had = bite_registered || bite_report.has_value();
  bite_registered = false;
  bite_report.reset();
  return had;
}

// Clears what hangs on one arch, from the seeds downwards: this calls clear_seed_dependents, which
// calls clear_label_dependents. The bite goes too, since it relates the two arches. The names
// returned are those of results that really held something, so a second call in a row returns
// none.
Names AlignersState::clear_arch(ScanRole role) {
  if (role == ScanRole::Bite) return {};
  Names names;
  if (forget_bite()) names.push_back("bite_registered");
  if (erase_from(seeds, [&](const Seed& s) { return in_arch(s.fdi, role); })) names.push_back("seeds");
  const size_t missing_before = missing.size();
  drop_teeth(missing, role);
  if (missing.size() < missing_before) names.push_back("missing");
  for (auto n : clear_seed_dependents(role)) names.push_back(n);
  if (erase_from(visits, [&](const Visit& v) { return v.arch == role; })) names.push_back("visits");
  if (erase_key(study_models, role)) names.push_back("study_models");
  // These two are cleared without a name in the returned list.
  occlusal_flipped.erase(role);
  numbering_doubts.erase(role);
  return names;
}

Names AlignersState::clear_seed_dependents(ScanRole role) {
  if (role == ScanRole::Bite) return {};
  // Counted before the call below, which drops this arch's teeth from dirty. An arch with no
  // labels entry but a dirty tooth is thus still reported as "labels".
  const size_t dirty_before = dirty.size();
  const bool had_labels = erase_key(labels, role);
  Names names = clear_label_dependents(role);
  if (had_labels || dirty.size() < dirty_before) names.insert(names.begin(), "labels");
  return names;
}

Names AlignersState::clear_label_dependents(ScanRole role) {
  if (role == ScanRole::Bite) return {};
  Names names;
  // Compares sizes around drop_teeth, so one helper can tell for each of these containers whether
  // a tooth of this arch was in it.
  auto dropped = [&](auto& m) {
    const size_t before = m.size();
    drop_teeth(m, role);
    return m.size() < before;
  };
  dropped(dirty);  // reported as "labels" by clear_seed_dependents
  segmentation_doubts.erase(role);
  segmentation_runs.erase(role);
  if (dropped(tooth_frames)) names.push_back("tooth_frames");
  if (dropped(tooth_geometry)) names.push_back("tooth_geometry");
  if (dropped(crowns)) names.push_back("crowns");
  if (erase_key(gingiva, role)) names.push_back("gingiva");

  // The complexity score was computed without this arch only when the
  // details hold the other arch and not this one.
  Diagnosis& d = diagnosis;
  // Must be read before the erases below, because they remove this arch's details. When neither
  // arch has details the score is not kept.
  const bool keep_complexity = !d.details.contains(role) && d.details.contains(qv_case::other_arch(role));
  bool arch_analysis = erase_key(d.arches, role);
  // The erase stands to the left of the || in the lines that follow, here and in the setup block.
  // Put on the right, it would be skipped as soon as an earlier one had removed something, and
  // stale data would stay.
  arch_analysis = erase_key(d.details, role) || arch_analysis;
  arch_analysis = erase_key(d.edits, role) || arch_analysis;
  if (arch_analysis) names.push_back("diagnosis");
  // A Bolton ratio compares tooth widths of the two arches, so clearing either arch voids both
  // values.
  if (d.bolton_anterior || d.bolton_overall) names.push_back("bolton");
  d.bolton_anterior.reset();
  d.bolton_overall.reset();
  if (!keep_complexity && d.complexity_score) {
    d.complexity_score.reset();
    names.push_back("complexity");
  }

  Setup& s = setup;
  bool setup_changed = dropped(s.locked);
  setup_changed = erase_from(s.ipr, [&](const IprStep& st) {
                    // One tooth of the pair in this arch is enough for the step to go.
                    return in_arch(st.between.first, role) || in_arch(st.between.second, role);
                  }) ||
                  setup_changed;
  setup_changed = dropped(s.poses) || setup_changed;
  setup_changed = erase_key(s.lines, role) || setup_changed;
  setup_changed = erase_key(s.drawn, role) || setup_changed;
  setup_changed = erase_key(s.results, role) || setup_changed;
  if (setup_changed) names.push_back("setup");

  // Evaluated on its own line so that it runs whatever drop_stages_of returns. Lost tooth speeds
  // alone are reported as "stages".
  const bool speeds = dropped(tooth_speed);
  if (drop_stages_of(role) || speeds) names.push_back("stages");
  if (erase_from(review, [&](const ReviewRecord& r) { return r.arch == role; })) names.push_back("review");
  // Automatic ramps rest on both arches and always go.
  if (erase_from(aligner_bite.ramps.ramps,
                 [&](const Ramp& r) { return r.kind != RampKind::Manual || in_arch(r.fdi, role); }))
    names.push_back("ramps");
  return names;
}

// A dry run: the clearing happens on a full copy, so the names match what clear_seed_dependents
// would report and this state stays as it is.
Names AlignersState::seed_dependents(ScanRole role) const {
  AlignersState copy(*this);
  return copy.clear_seed_dependents(role);
}

void AlignersState::forget_separation(ScanRole role) {
  segmentation_doubts.erase(role);
  segmentation_runs.erase(role);
}

void AlignersState::forget_numbering_doubts(ScanRole role) {
  auto it = numbering_doubts.find(role);
  if (it == numbering_doubts.end()) return;
  // The texts are moved out before the entry is erased, as they are still needed to find the same
  // texts among the segmentation doubts.
  const std::vector<std::string> gone = std::move(it->second);
  numbering_doubts.erase(it);
  auto seg = segmentation_doubts.find(role);
  if (seg == segmentation_doubts.end()) return;
  std::erase_if(seg->second, [&](const std::string& t) { return std::ranges::find(gone, t) != gone.end(); });
  // An empty list is removed with its key, so an entry in the map means there are doubts.
  if (seg->second.empty()) segmentation_doubts.erase(seg);
}

void AlignersState::set_numbering_doubts(ScanRole role, const std::vector<std::string>& doubts) {
  // Takes the previous numbering doubts out of both maps first; otherwise those no longer raised
  // would stay among the segmentation doubts.
  forget_numbering_doubts(role);
  if (doubts.empty()) return;
  if (labels.contains(role)) {
    auto& seg = segmentation_doubts[role];
    // Removes texts about to be inserted, so none appears twice, and the numbering doubts then go
    // in front: with "a" and "b" present, the doubts "b" and "c" give "b", "c", "a".
    std::erase_if(seg, [&](const std::string& t) { return std::ranges::find(doubts, t) != doubts.end(); });
    seg.insert(seg.begin(), doubts.begin(), doubts.end());
  }
  numbering_doubts[role] = doubts;
}

// The counts are keyed by crown blob, not by tooth, so an entry stays as long as at least one
// tooth has that crown.
void AlignersState::prune_crown_scanned() {
  std::erase_if(crown_scanned, [&](const auto& e) {
    return std::none_of(crowns.begin(), crowns.end(), [&](const auto& c) { return c.second == e.first; });
  });
}

void AlignersState::record_crown(Fdi fdi, const BlobRef& crown, uint32_t scanned) {
  // The crown must be in place before the pruning, which would otherwise drop the count just
  // stored. The count of the tooth's former crown goes unless another tooth uses the same blob.
  crowns.insert_or_assign(fdi, crown);
  crown_scanned.insert_or_assign(crown, scanned);
  prune_crown_scanned();
}

bool AlignersState::prune_component_edits(std::span<const std::string_view> scan_ids) {
  // The copy is compared afterwards, so the result is true only when the pruning changed
  // something.
  const ComponentEdits before = components;
  components.prune(scan_ids, crowns);
  return !(components == before);
}

// Call this once crowns already refers to the fresh blob. The count is copied to it and the
// pruning then drops the entries no tooth uses; with crowns still on the old blob, the copied
// count would be dropped at once.
void AlignersState::crown_replaced(const BlobRef& old, const BlobRef& fresh) {
  if (auto it = crown_scanned.find(old); it != crown_scanned.end()) {
    const uint32_t n = it->second;
    crown_scanned.insert_or_assign(fresh, n);
  }
  prune_crown_scanned();
}

std::vector<std::string_view> AlignersState::scan_removed(const qv_case::Scan& scan) {
  components.scan_moves.erase(scan.id.to_string());
  scan_bases.erase(scan.mesh);
  if (scan.role == ScanRole::Bite) {
    // A virtual bite is kept when a bite scan goes.
    if (bite_report && bite_report->method == BiteMethod::Virtual) return {};
    // The bite stays when its fits are listed and none of them names the removed scan. With no
    // fits listed that cannot be ruled out, so the bite is forgotten.
    if (bite_report && bite_report->registration && !bite_report->registration->scans.empty()) {
      const auto& fits = bite_report->registration->scans;
      if (std::none_of(fits.begin(), fits.end(), [&](const BiteScanFit& f) { return fit_names(f.scan, scan.source_name); }))
        return {};
    }
    if (forget_bite()) return {"bite_registered"};
    return {};
  }
  Names names = clear_arch(scan.role);
  // Has to follow clear_arch, which empties this arch's crowns; only then do the scales and the
  // scan counts of those crowns count as orphaned.
  std::erase_if(components.tooth_scales, [&](const auto& e) {
    auto c = crowns.find(e.first);
    return c == crowns.end() || c->second != e.second.crown;
  });
  prune_crown_scanned();
  std::erase_if(aligner_view.bases, [&](const AlignerBase& b) { return b.arch == scan.role; });
  return names;
}

// Nothing is merged, so a blob held in two places is listed twice.
std::vector<BlobRef> AlignersState::referenced_blobs() const {
  std::vector<BlobRef> out;
  for (const auto& [r, b] : labels) out.push_back(b);
  for (const auto& [t, b] : crowns) out.push_back(b);
  for (const auto& [r, b] : gingiva) out.push_back(b);
  for (const Visit& v : visits)
    if (v.scan) out.push_back(*v.scan);
  for (const auto& [r, b] : study_models) out.push_back(b);
  for (const AlignerBase& b : aligner_view.bases) out.push_back(b.mesh);
  return out;
}

}  // namespace qva_model
