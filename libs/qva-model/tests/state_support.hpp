/*
 * Builds the fixed inputs of the state tests: one-line makers turn plain numbers into teeth, blob
 * references, seeds and poses, two readers supply JSON values and data files, and full_state
 * combines most of them into one large treatment state. The makers are deterministic and share no
 * mutable state, so each call to full_state returns an equal, independent state that a test may
 * change freely. The readers report trouble as a test failure and still return a value.
 */
#pragma once
// Shared pieces of the treatment-state tests: tooth numbers, blob
// references, and a state that holds something in every field.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qva_model/state.hpp"

namespace qva_state_test {

using namespace qva_model;
using qv_case::ScanRole;
using qv_json::Value;
constexpr ScanRole kUpper = ScanRole::Upper, kLower = ScanRole::Lower, kBite = ScanRole::Bite;

// The cast keeps only the low eight bits before the number is checked, so 267 would arrive as 11
// and pass for a real tooth.
inline Fdi tooth(unsigned n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

// A reference whose 32 bytes are all `n`.
inline BlobRef blob(uint8_t n) {
  // Left uninitialised here; the fill writes every byte before the array is read.
  std::array<uint8_t, 32> b;
  b.fill(n);
  return BlobRef(b);
}

inline Seed seed(unsigned fdi, double x = 0.0, double y = 0.0, double z = 0.0) { return Seed{tooth(fdi), {x, y, z}}; }

inline Value json(std::string_view text) {
  auto v = qv_json::parse(text);
  // EXPECT records the failure and goes on, which a function with a return value needs: the ASSERT
  // form returns without one. The empty Value below then avoids dereferencing a failed parse.
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

inline std::string read_data(const std::string& name) {
  // Binary mode keeps line endings as stored, so the text compares alike on each platform.
  std::ifstream f(std::string(QV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(f) << name;
  std::stringstream ss;
  ss << f.rdbuf();
  // Only line ends at the very end are cut: "{}\r\n\n" becomes "{}", while inner line breaks stay.
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The rotation is passed unnormalised: with qz 0.1 its four numbers have length about 1.005.
inline Pose pose(double x, double qz = 0.0) { return Pose::make({x, 1.0, -2.0}, {0.0, 0.0, qz, 1.0}); }

// Every field holds something: every omitted-when-empty member is written.
inline AlignersState full_state() {
  AlignersState s;
  s.seeds = {seed(11, 1, 2, 3), seed(31, -0.5, 0.0, 1e-7)};
  s.missing = {tooth(18), tooth(48)};
  s.dirty = {tooth(21)};
  s.labels = {{kUpper, blob(1)}, {kLower, blob(2)}};
  s.tooth_frames = {{tooth(11), ToothFrame{pose(0.5, 0.1), {0.1, 0.2, 0.3}}}};
  s.diagnosis.arches = {{kUpper, ArchSpace{80.0, 84.0, 3.5}}};
  s.diagnosis.bolton_anterior = 77.25;
  s.diagnosis.complexity_score = 12.5;
  s.diagnosis.details = {{kLower, ArchDetails{1.25, -0.4, 3}}};
  // Two of the four edits stay unset, so one record mixes present and absent optionals.
  s.diagnosis.edits = {{kUpper, ArchEdits{-1.5, std::nullopt, std::nullopt, 0.75}}};
  s.setup.poses = {{tooth(11), pose(2.0)}};
  s.setup.locked = {tooth(11)};
  s.setup.ipr = {IprStep{{tooth(11), tooth(21)}, 0.2}};
  s.setup.lines = {{kUpper, {{0, 1, 2}, {3, 4, 5}}}};
  s.setup.drawn = {{kLower, {{1, 1, 1}}}};
  SetupSummary sum{1.0, 0.5, -0.25, 2.0, 0.125, {}, {}};
  // One note each of object, number and string, so notes are exercised as free-form JSON. They
  // must be added before sum is copied into the results.
  sum.notes = {json(R"({"kind":"expansion","mm":1.5})"), Value(3), Value("text")};
  sum.aligner_end.right = tooth(17);
  s.setup.results = {{kUpper, sum}};
  ToothMeasures m{{1, 2, 3}, {4, 5, 6}, 8.5, 7.25, 9.0, {0, 0, 1}, {0, 0, -1}, {0, 0, -2}, {0, 0, -20},
                  {1, 0, 0}, {-1, 0, 0}, 4.5, -3.0, -1};
  s.tooth_geometry = {{tooth(11), m}};
  // Stage 1 copies the setup's IPR steps, so those have to be filled in first; stage 0 has none.
  s.stages = {Stage{0, {{tooth(11), Pose::identity()}}, {}}, Stage{1, {{tooth(11), pose(0.1)}}, s.setup.ipr}};
  s.staging_results = {{kUpper, StagingSummary{20, StagingPattern::Structured, "moderate", {{tooth(11), 0.5}}, 1, true}}};
  s.staging_collisions = {{kUpper, {CollisionLeft{3, tooth(11), tooth(21), 0.12, 0.05}}}};
  s.tooth_speed = {{tooth(21), 0.5}};
  s.trim.mode = TrimMode::Scalloped;
  s.settings.interval_days = 7;
  s.settings.start_date = "2024-01-15";
  // These are plain numbers, not checked teeth, so 99 can stand here although tooth(99) is no FDI
  // number.
  s.settings.find_teeth.missing = {18, 99};
  s.aligner_bite.ramps.ramps = {Ramp{tooth(13), pose(0.0), {3, 2, 1.5}, RampKind::Manual}};
  // Both teeth share one blob, so the single entry keyed by it on the next line covers both.
  s.crowns = {{tooth(11), blob(3)}, {tooth(21), blob(3)}};
  s.crown_scanned = {{blob(3), 1200}};
  s.gingiva = {{kUpper, blob(4)}};
  Visit v;
  v.number = 1;
  v.date = "2024-03-01";
  v.arch = kLower;
  v.stage = 6;
  v.source_name = "visit.stl";
  v.thresholds = {0.5, 2.0};
  v.teeth = {{tooth(31), ToothTracking{}}};
  v.untracked = {tooth(41)};
  v.speed = {{tooth(31), 0.8}};
  v.scan = blob(5);
  s.visits = {v};
  s.bite_registered = true;
  BiteReport report;
  report.registration = BiteRegistration{};
  // The registration has to be given a value before its scans can be reached through the arrow.
  report.registration->scans = {BiteScanFit{"bite.stl", "both", {}, {}}};
  s.bite_report = report;
  s.segmentation_doubts = {{kUpper, {"tooth 12 is small"}}};
  s.numbering_doubts = {{kUpper, {"18 or 17"}}};
  s.segmentation_runs = {{kUpper, SegmentationRun{14, 3.25}}};
  // Computed from the state as filled so far; fields assigned further down are not seen by this
  // call.
  s.teeth_basis = {{kUpper, s.teeth_basis_now(kUpper)}};
  s.components.scan_moves = {{"67e55044-10b1-426f-9247-bb680e5fe0c8", pose(1.0)}};
  s.components.tooth_scales = {{tooth(11), ToothScale{1.1, blob(3)}}};
  s.occlusal_flipped = {kLower};
  ReviewRecord r;
  r.arch = kUpper;
  r.kind = ReviewKind::Attachment;
  r.fdi = tooth(13);
  r.proposed = "rotation";
  r.detail = json(R"({"deg":12.5})");
  s.review = {r};
  s.aligner_end = {{kUpper, AlignerEnd{tooth(17), tooth(27)}}};
  s.study_models = {{kLower, blob(6)}};
  s.aligner_view.shown = true;
  s.aligner_view.bases = {AlignerBase{kLower, 3, blob(7), true, 0.2, 0.05, "key", 1.5}};
  s.scan_bases = {{blob(8), ScanBase{100, 200, true, ClosedBy::Hand}}};
  s.prints = {{PrintKey{kUpper, 3, false}, PrintRecord{PrintStatus::Printed, 1700000000, MarkSource::User, "j1", {}}}};
  s.export_dir = "/tmp/out";
  return s;
}

}  // namespace qva_state_test
