// Clearing dependent results: the fixed order of the names, what each step
// keeps, the crown and doubt bookkeeping, removed scans and the blobs the
// state names.
#include "state_support.hpp"

namespace qva_state_test {
namespace {

using N = Names;

// The pose and the three sizes are the same for each ramp built here, so these ramps differ just
// in tooth and kind. The expected ramp lists below rely on that to tell which ones survived.
Ramp ramp(unsigned fdi, RampKind kind) { return Ramp{tooth(fdi), Pose{}, {3, 2, 1.5}, kind}; }

// A visit without a scan is valid. It still belongs to an arch and is cleared with it, but adds
// nothing to the referenced blobs.
Visit visit(ScanRole arch, std::optional<BlobRef> scan = std::nullopt) {
  Visit v;
  v.arch = arch;
  v.scan = scan;
  return v;
}

// Each scan built here carries the same id, so tests tell scans apart by role, source name and
// mesh. The id matters where a stored move is keyed by its text form, as in RemovedBiteScan.
qv_case::Scan scan(ScanRole role, std::string name, const BlobRef& mesh) {
  qv_case::Scan s;
  s.id = *qv_json::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  s.role = role;
  s.source_name = std::move(name);
  s.mesh = mesh;
  return s;
}

// Something of the upper arch in every result that hangs on it.
AlignersState upper_everywhere() {
  // The state is built afresh on each call, so a test can change one copy and compare it with the
  // result of a second call.
  AlignersState s = full_state();
  s.diagnosis.details[kUpper] = ArchDetails{};
  s.visits.push_back(visit(kUpper));
  s.study_models[kUpper] = blob(9);
  return s;
}

TEST(StateClear, FullClearNamesEverythingInOrder) {
  AlignersState s = upper_everywhere();
  // The preview has to be taken before the clear. Afterwards the upper results are gone and there
  // would be nothing left to list.
  const N seed_names = s.seed_dependents(kUpper);
  EXPECT_EQ(s, upper_everywhere());  // the preview changes nothing

  const N names = s.clear_arch(kUpper);
  // The expected list is a sequence, not a set, so a name that moves to another position fails the
  // test just as a lost one does.
  EXPECT_EQ(names, (N{"bite_registered", "seeds", "missing", "labels", "tooth_frames", "tooth_geometry", "crowns",
                      "gingiva", "diagnosis", "bolton", "complexity", "setup", "stages", "review", "ramps", "visits",
                      "study_models"}));
  // A change of seeds leaves the scan itself in place, so the preview lacks the first three names
  // (bite, seeds, missing) and the last two (visits, study models). Of the 17 names, the 12 from
  // "labels" to "ramps" remain.
  EXPECT_EQ(seed_names, N(names.begin() + 3, names.end() - 2));

  // The lower arch keeps its share; the upper one is gone.
  EXPECT_FALSE(s.bite_registered);
  EXPECT_FALSE(s.bite_report);
  // The match is exact, down to the 1e-7 coordinate: filtering by arch must not round or rebuild
  // the seeds it keeps.
  EXPECT_EQ(s.seeds, std::vector<Seed>{seed(31, -0.5, 0.0, 1e-7)});
  EXPECT_EQ(s.missing, std::set<Fdi>{tooth(48)});
  EXPECT_TRUE(s.dirty.empty());
  EXPECT_EQ(s.labels, (std::map<ScanRole, BlobRef>{{kLower, blob(2)}}));
  EXPECT_TRUE(s.crowns.empty());
  // The drawn lines are checked apart from these members because the lower arch still has an entry
  // there.
  EXPECT_TRUE(s.setup.poses.empty() && s.setup.locked.empty() && s.setup.ipr.empty() && s.setup.lines.empty() &&
              s.setup.results.empty());
  EXPECT_EQ(s.setup.drawn.count(kLower), 1u);
  EXPECT_TRUE(s.stages.empty());
  EXPECT_TRUE(s.staging_results.empty() && s.staging_collisions.empty() && s.tooth_speed.empty());
  EXPECT_EQ(s.diagnosis.details.count(kLower), 1u);
  // Both members are optionals, so this asks whether a value is present. A stored 0.0 would count
  // as present and fail the check.
  EXPECT_FALSE(s.diagnosis.bolton_anterior || s.diagnosis.complexity_score);
  EXPECT_EQ(s.visits.size(), 1u);
  EXPECT_EQ(s.visits[0].arch, kLower);
  EXPECT_EQ(s.study_models.count(kLower), 1u);
  EXPECT_EQ(s.occlusal_flipped, std::set<ScanRole>{kLower});
  EXPECT_TRUE(s.segmentation_doubts.empty() && s.numbering_doubts.empty() && s.segmentation_runs.empty());
  // Snapshots and the cached view are not the clearing's business.
  EXPECT_EQ(s.teeth_basis.count(kUpper), 1u);
  EXPECT_EQ(s.aligner_view, full_state().aligner_view);

  // Cleared once, nothing is left to name.
  EXPECT_EQ(s.clear_arch(kUpper), N{});
}

// The bite is a scan role but not an arch, so the calls that take an arch must accept it, name
// nothing and leave the state equal to a fresh one. Removing a bite scan goes through scan_removed
// instead.
TEST(StateClear, BiteRoleClearsNothing) {
  AlignersState s = full_state();
  EXPECT_EQ(s.clear_arch(kBite), N{});
  EXPECT_EQ(s.clear_seed_dependents(kBite), N{});
  EXPECT_EQ(s.clear_label_dependents(kBite), N{});
  EXPECT_EQ(s.seed_dependents(kBite), N{});
  EXPECT_EQ(s.scan_replaced(kBite), std::vector<std::string_view>{});
  EXPECT_EQ(s, full_state());
}

// Two separately built copies take the two calls, and both the returned names and the final states
// are compared. A step added to one of the calls alone would show up here.
TEST(StateClear, ScanReplacedIsClearArch) {
  AlignersState a = upper_everywhere(), b = upper_everywhere();
  EXPECT_EQ(a.scan_replaced(kLower), b.clear_arch(kLower));
  EXPECT_EQ(a, b);
}

TEST(StateClear, ResultsOfBothArches) {
  // Only lower results: the upper clear still takes the Bolton ratios and
  // the automatic ramps, which rest on both arches.
  AlignersState s;
  s.tooth_frames[tooth(31)] = ToothFrame{};
  s.crowns[tooth(31)] = blob(1);
  s.diagnosis.arches[kLower] = ArchSpace{};
  s.diagnosis.details[kLower] = ArchDetails{};
  s.diagnosis.bolton_overall = 91.0;
  s.diagnosis.complexity_score = 4.0;
  // The first step lies wholly in the lower arch (31 and 41), the second joins an upper and a
  // lower tooth (13 and 43). A step goes as soon as one of its two teeth is in the cleared arch,
  // so the upper clear drops the second and the lower clear drops both.
  s.setup.ipr = {IprStep{{tooth(31), tooth(41)}, 0.1}, IprStep{{tooth(13), tooth(43)}, 0.2}};
  s.aligner_bite.ramps.ramps = {ramp(13, RampKind::Manual), ramp(43, RampKind::Manual), ramp(43, RampKind::Auto)};
  AlignersState upper = s;
  // "setup" is named because of the 13 to 43 step alone. "diagnosis" is absent, since neither the
  // arch spaces nor the details hold an upper entry.
  EXPECT_EQ(upper.clear_label_dependents(kUpper), (N{"bolton", "setup", "ramps"}));
  // Of the three ramps, 13 goes with its arch and the automatic one on 43 goes although its tooth
  // is lower. The manual one on 43 is tied to its own tooth and stays.
  EXPECT_EQ(upper.aligner_bite.ramps.ramps, std::vector<Ramp>{ramp(43, RampKind::Manual)});
  EXPECT_EQ(upper.setup.ipr, std::vector<IprStep>{s.setup.ipr[0]});
  EXPECT_EQ(upper.diagnosis.complexity_score, 4.0);  // computed without the upper arch
  EXPECT_EQ(upper.crowns, s.crowns);
  EXPECT_EQ(upper.tooth_frames, s.tooth_frames);

  AlignersState lower = s;
  EXPECT_EQ(lower.clear_label_dependents(kLower),
            (N{"tooth_frames", "crowns", "diagnosis", "bolton", "complexity", "setup", "ramps"}));
  EXPECT_TRUE(lower.setup.ipr.empty());
  EXPECT_EQ(lower.aligner_bite.ramps.ramps, std::vector<Ramp>{ramp(13, RampKind::Manual)});
}

// The score does not record what it was computed from, so the arches listed in the diagnosis
// details stand in for that. It survives an upper clear when details exist and the upper arch is
// not among them.
TEST(StateClear, ComplexityStaysOnlyWhenComputedWithoutTheArch) {
  struct Case {
    std::vector<ScanRole> details;
    bool kept;
  };
  // With no details there is no sign that the upper arch was left out, so the score goes. Lower
  // details alone keep it; with both arches present it goes again.
  const Case cases[] = {{{}, false}, {{kUpper}, false}, {{kLower}, true}, {{kUpper, kLower}, false}};
  for (const auto& c : cases) {
    AlignersState s;
    s.diagnosis.complexity_score = 7.5;
    for (ScanRole r : c.details) s.diagnosis.details[r] = ArchDetails{};
    // The returned names must agree with the state: "complexity" is listed once when the score was
    // dropped and not at all when it was kept.
    const N names = s.clear_label_dependents(kUpper);
    EXPECT_EQ(s.diagnosis.complexity_score.has_value(), c.kept) << c.details.size();
    EXPECT_EQ(std::ranges::count(names, "complexity"), c.kept ? 0 : 1);
  }
}

TEST(StateClear, NameRules) {
  // The bite alone.
  AlignersState bite;
  bite.bite_registered = true;
  // A bite relates the two arches, so clearing either one drops it. Here the lower clear does so,
  // and the next check does the same with the upper.
  EXPECT_EQ(bite.clear_arch(kLower), N{"bite_registered"});
  // A report without the flag counts as well.
  bite.bite_report = BiteReport{};
  EXPECT_EQ(bite.clear_arch(kUpper), N{"bite_registered"});

  // Hand-edit marks without labels are reported as labels.
  AlignersState dirty;
  dirty.dirty = {tooth(11), tooth(41)};
  // Tooth 11 loses its mark and 41 keeps it, because marks are filtered by arch like the other
  // results.
  EXPECT_EQ(dirty.clear_seed_dependents(kUpper), N{"labels"});
  EXPECT_EQ(dirty.dirty, std::set<Fdi>{tooth(41)});

  // A staging summary alone is "stages"; a drawn line alone is "setup".
  AlignersState plan;
  // The summary is filled in before the drawn line, yet "setup" is reported first: the names
  // follow the fixed order of the clearing, not the order in which data arrived.
  plan.staging_results[kUpper] = StagingSummary{};
  plan.setup.drawn[kUpper] = {{0, 0, 0}};
  EXPECT_EQ(plan.clear_label_dependents(kUpper), (N{"setup", "stages"}));
}

TEST(StateClear, CrownBookkeeping) {
  AlignersState s;
  s.record_crown(tooth(11), blob(1), 100);
  s.record_crown(tooth(21), blob(2), 200);
  // Tooth 11 moves from blob 1 to blob 3. No crown uses blob 1 any longer, so its count of 100
  // must vanish from crown_scanned, which leaves 200 and 300.
  s.record_crown(tooth(11), blob(3), 300);
  EXPECT_EQ(s.crowns, (std::map<Fdi, BlobRef>{{tooth(11), blob(3)}, {tooth(21), blob(2)}}));
  EXPECT_EQ(s.crown_scanned, (std::map<BlobRef, uint32_t>{{blob(2), 200}, {blob(3), 300}}));

  // A shared mesh keeps its count while one tooth still has it.
  s.record_crown(tooth(12), blob(2), 250);
  s.record_crown(tooth(21), blob(4), 400);
  EXPECT_EQ(s.crown_scanned.at(blob(2)), 250u);

  // Told before `crowns` names the new mesh, the inherited count goes again.
  s.crown_replaced(blob(3), blob(5));
  EXPECT_FALSE(s.crown_scanned.contains(blob(5)));
  EXPECT_EQ(s.crown_scanned.at(blob(3)), 300u);
  s.crowns[tooth(11)] = blob(5);
  s.crown_replaced(blob(3), blob(5));
  EXPECT_EQ(s.crown_scanned.at(blob(5)), 300u);
  EXPECT_FALSE(s.crown_scanned.contains(blob(3)));
}

TEST(StateClear, NumberingDoubts) {
  using T = std::vector<std::string>;
  AlignersState s;
  s.labels[kUpper] = blob(1);
  s.segmentation_doubts[kUpper] = {"Q", "R"};
  // With labels present the numbering doubts are merged into the segmentation doubts: {"Q","R"}
  // and {"P","Q"} give P, Q, R, with the shared Q listed once. They are also stored on their own,
  // which is what allows them to be taken out again.
  s.set_numbering_doubts(kUpper, {"P", "Q"});
  EXPECT_EQ(s.segmentation_doubts[kUpper], (T{"P", "Q", "R"}));
  EXPECT_EQ(s.numbering_doubts[kUpper], (T{"P", "Q"}));
  // Removal goes by text, so Q leaves the merged list too, even though it stood there before the
  // numbering doubts were set.
  s.forget_numbering_doubts(kUpper);
  EXPECT_EQ(s.segmentation_doubts[kUpper], T{"R"});
  EXPECT_FALSE(s.numbering_doubts.contains(kUpper));

  // Doubts that were all numbering doubts leave no entry behind.
  s.segmentation_doubts[kUpper] = {"Q"};
  s.set_numbering_doubts(kUpper, {"Q"});
  // Setting an empty list first takes out the previous numbering doubts. That empties the merged
  // list as well, and both map entries are erased rather than kept with empty lists.
  s.set_numbering_doubts(kUpper, {});
  EXPECT_FALSE(s.segmentation_doubts.contains(kUpper));
  EXPECT_FALSE(s.numbering_doubts.contains(kUpper));

  // Without labels the segmentation doubts are left alone.
  s.segmentation_doubts[kLower] = {"X"};
  // The numbering doubts are still recorded without labels; just the merge is skipped.
  s.set_numbering_doubts(kLower, {"P"});
  EXPECT_EQ(s.segmentation_doubts[kLower], T{"X"});
  EXPECT_EQ(s.numbering_doubts[kLower], T{"P"});

  s.segmentation_runs[kLower] = SegmentationRun{3, 1.0};
  // Forgetting the separation drops the run and the segmentation doubts of the arch, but the
  // numbering doubts are kept in their own map and stay.
  s.forget_separation(kLower);
  EXPECT_TRUE(s.segmentation_doubts.empty() && s.segmentation_runs.empty());
  EXPECT_EQ(s.numbering_doubts[kLower], T{"P"});
}

TEST(StateClear, RemovedBiteScan) {
  using Fits = std::vector<std::string>;
  struct Case {
    const char* what;
    std::optional<BiteMethod> method;  // none: no report
    std::optional<Fits> fits;          // none: no registration
    const char* removed;
    bool forgotten;
  };
  // The bite is forgotten when the removed scan was, or may have been, part of it. A fit matches
  // by its exact name or by that name followed by a space and a position in brackets, written
  // without leading zeros. A bite whose report lists no fits, or that has no report, cannot rule
  // the scan out and is forgotten too. A virtual bite uses no scan and stays.
  const Case cases[] = {
      {"virtual bite", BiteMethod::Virtual, std::nullopt, "bite.stl", false},
      {"another scan fitted", BiteMethod::Registration, Fits{"a.stl"}, "b.stl", false},
      {"the fitted scan", BiteMethod::Registration, Fits{"a.stl"}, "a.stl", true},
      {"two of one name", BiteMethod::Registration, Fits{"a.stl", "a.stl (2)"}, "a.stl", true},
      // A repeated name is shown with its position: the scan may be that one.
      {"renamed fit only", BiteMethod::ThreePoints, Fits{"b.stl", "a.stl (3)"}, "a.stl", true},
      {"a longer name", BiteMethod::Registration, Fits{"a.stl.old (2)"}, "a.stl", false},
      {"not a position", BiteMethod::Registration, Fits{"a.stl (x)", "a.stl (02)", "a.stl ()"}, "a.stl", false},
      {"no fits", BiteMethod::Registration, Fits{}, "a.stl", true},
      {"no registration", BiteMethod::ThreePoints, std::nullopt, "a.stl", true},
      {"flag only", std::nullopt, std::nullopt, "a.stl", true},
  };
  for (const auto& c : cases) {
    AlignersState s;
    s.bite_registered = true;
    if (c.method) {
      s.bite_report = BiteReport{*c.method, std::nullopt, 0.0};
      if (c.fits) {
        s.bite_report->registration = BiteRegistration{};
        for (const auto& f : *c.fits) s.bite_report->registration->scans.push_back(BiteScanFit{f, {}, {}, {}});
      }
    }
    const qv_case::Scan removed = scan(kBite, c.removed, blob(8));
    // One move and one base belong to the removed scan, keyed by its id and its mesh, and one of
    // each does not. A size of 1 afterwards shows that the cleanup neither missed its own entry
    // nor swept the map.
    s.components.scan_moves[removed.id.to_string()] = pose(1.0);
    s.components.scan_moves["other"] = pose(1.0);
    s.scan_bases[blob(8)] = ScanBase{};
    s.scan_bases[blob(9)] = ScanBase{};
    const AlignersState before = s;

    const auto names = s.scan_removed(removed);
    EXPECT_EQ(names, c.forgotten ? N{"bite_registered"} : N{}) << c.what;
    EXPECT_EQ(s.bite_registered, !c.forgotten) << c.what;
    // The report is still there when the bite was kept and a report existed before, hence the copy
    // taken ahead of the call.
    EXPECT_EQ(s.bite_report.has_value(), !c.forgotten && before.bite_report) << c.what;
    // The scan's own entries go in every case.
    EXPECT_EQ(s.components.scan_moves.size(), 1u) << c.what;
    EXPECT_EQ(s.scan_bases.size(), 1u) << c.what;
    EXPECT_TRUE(s.scan_bases.contains(blob(9))) << c.what;
  }
  // Nothing registered: nothing to name.
  AlignersState none;
  EXPECT_EQ(none.scan_removed(scan(kBite, "a.stl", blob(8))), N{});
}

TEST(StateClear, RemovedArchScan) {
  AlignersState s = upper_everywhere();
  s.crowns[tooth(31)] = blob(10);
  s.crowns[tooth(32)] = blob(11);
  s.crown_scanned[blob(10)] = 10;
  // Scale 11 goes with the upper crowns. Scale 31 stays, because it was recorded on blob 10, the
  // crown that tooth still has. Scale 32 names blob 12 while its crown is blob 11, so it is
  // dropped although its arch was not touched.
  s.components.tooth_scales = {{tooth(11), ToothScale{1.1, blob(3)}},
                               {tooth(31), ToothScale{0.9, blob(10)}},
                               {tooth(32), ToothScale{1.2, blob(12)}}};  // recorded on an older crown
  s.aligner_view.bases = {AlignerBase{kUpper, 1, blob(20), true, 0.2, 0.05, "k", 1.0},
                          AlignerBase{kLower, 1, blob(21), true, 0.2, 0.05, "k", 1.0},
                          AlignerBase{kUpper, 2, blob(22), true, 0.2, 0.05, "k", 1.0}};
  // The copy is taken after all edits and before the removal, so clear_arch on it gives the names
  // to expect. The trimmed scales and cached aligners are extra work of scan_removed and add no
  // name.
  AlignersState expected_names = s;
  const auto names = s.scan_removed(scan(kUpper, "upper.stl", blob(1)));
  EXPECT_EQ(names, expected_names.clear_arch(kUpper));
  EXPECT_EQ(s.components.tooth_scales, (std::map<Fdi, ToothScale>{{tooth(31), ToothScale{0.9, blob(10)}}}));
  EXPECT_EQ(s.crown_scanned, (std::map<BlobRef, uint32_t>{{blob(10), 10}}));
  // Both upper aligners go, whatever their second number, and the lower one stays. clear_arch
  // alone leaves this cache as it is.
  ASSERT_EQ(s.aligner_view.bases.size(), 1u);
  EXPECT_EQ(s.aligner_view.bases[0].mesh, blob(21));
}

TEST(StateClear, ReferencedBlobs) {
  AlignersState s;
  s.labels = {{kUpper, blob(1)}, {kLower, blob(2)}};
  s.crowns = {{tooth(21), blob(3)}, {tooth(11), blob(3)}};
  s.crown_scanned = {{blob(3), 5}};
  s.gingiva = {{kLower, blob(4)}};
  s.visits = {visit(kUpper, blob(5)), visit(kLower), visit(kLower, blob(6))};
  s.study_models = {{kUpper, blob(7)}};
  s.aligner_view.bases = {AlignerBase{kLower, 1, blob(9), false, 0, 0, "", 0},
                          AlignerBase{kUpper, 1, blob(8), false, 0, 0, "", 0}};
  s.teeth_basis[kUpper].labels = blob(30);
  s.components.tooth_scales[tooth(11)] = ToothScale{1.1, blob(31)};
  s.scan_bases[blob(32)] = ScanBase{};
  // The list goes labels, crowns, gingiva, visits, study models, then cached aligners in their
  // stored order, 9 before 8. Blob 3 appears twice because two crowns share it: duplicates are
  // kept. Blobs 30, 31 and 32, named by the teeth basis, a tooth scale and a scan base, are not
  // listed.
  EXPECT_EQ(s.referenced_blobs(), (std::vector<BlobRef>{blob(1), blob(2), blob(3), blob(3), blob(4), blob(5),
                                                         blob(6), blob(7), blob(9), blob(8)}));
  EXPECT_TRUE(AlignersState{}.referenced_blobs().empty());
}

}  // namespace
}  // namespace qva_state_test

namespace qva_state_test {
namespace {

TEST(ComponentEditsPrune, DropsMovesOfGoneScansAndScalesOfRebuiltCrowns) {
  AlignersState s;
  const BlobRef a = blob(1), b = blob(2);
  s.crowns[tooth(11)] = a;
  s.crowns[tooth(21)] = b;
  s.components.scan_moves["kept"] = Pose::make({1, 0, 0}, {0, 0, 0, 1});
  s.components.scan_moves["gone"] = Pose::make({2, 0, 0}, {0, 0, 0, 1});
  s.components.tooth_scales[tooth(11)] = {1.5, a};  // still on its crown
  s.components.tooth_scales[tooth(21)] = {1.2, a};  // 21 was built again
  s.components.tooth_scales[tooth(31)] = {0.8, a};  // no crown any more
  // A scale counts while the crown it was recorded on is still the tooth's crown. For 21 the
  // record names blob 1 but the crown is blob 2, so the neutral 1.0 comes back even before
  // pruning.
  EXPECT_EQ(s.tooth_scale(tooth(11)), 1.5);
  EXPECT_EQ(s.tooth_scale(tooth(21)), 1.0);
  const std::vector<std::string_view> ids{"kept"};
  // The ids passed in are those of the scans that still exist. The result tells whether anything
  // was dropped, so the repeated call at the end must return false.
  EXPECT_TRUE(s.prune_component_edits(ids));
  EXPECT_EQ(s.components.scan_moves.size(), 1u);
  EXPECT_TRUE(s.components.scan_moves.contains("kept"));
  ASSERT_EQ(s.components.tooth_scales.size(), 1u);
  EXPECT_TRUE(s.components.tooth_scales.contains(tooth(11)));
  EXPECT_FALSE(s.prune_component_edits(ids));
}

}  // namespace
}  // namespace qva_state_test
