/*
 * Pins the wording and the error kind that the message builders give the aligner commands.
 * Algorithm errors go in as typed values and come out as a CommandError, whose kind and text are
 * mostly compared separately. The text follows the language set for the whole process, so the
 * English comparisons hold only while no Italian guard is alive. The last test turns the doubts
 * stored in an AlignersState into a JSON object and a list of warnings.
 */
#include <gtest/gtest.h>

#include "qv_i18n/i18n.hpp"
#include "qva_module/commands/messages.hpp"

namespace {

using namespace qva_module::commands::messages;
using Kind = qv_command::CommandError::Kind;
using qva_algo::segmentation::SegmentationError;

// Switches the language to Italian for one scope and back at its end. It sets English outright and
// not the language found before, so nesting two of these would leave the outer scope in English.
struct Italian {
  Italian() { EXPECT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It)); }
  ~Italian() { EXPECT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En)); }
};

TEST(Messages, ArchErrorsWithArguments) {
  EXPECT_EQ(no_scan(Arch::Lower).text, "the case has no lower scan");
  {
    Italian it;
    EXPECT_EQ(no_scan(Arch::Lower).text, "il caso non ha una scansione inferiore");
  }
  EXPECT_EQ(labels_mismatch(Arch::Upper, 1000, 1002).text,
            "the tooth colours of the upper arch do not match the scan (1000 colours, 1002 points)");
  // try_from gives an optional; 31 and 41 are tooth numbers, so both hold a value and can be
  // dereferenced.
  const qv_case::Fdi teeth[] = {*qv_case::Fdi::try_from(31), *qv_case::Fdi::try_from(41)};
  EXPECT_TRUE(aligner_split(Arch::Lower, 7, teeth).text.starts_with(
      "the lower aligner 7 would come apart: the teeth 31, 41 are not joined"));
  EXPECT_EQ(none_seeded().text, "no arch has a scan with tooth marks: run Find the teeth first");
  EXPECT_EQ(no_data().kind, Kind::Invalid);
  // A key the domain lacks gives the key; the kind stays.
  const auto missing = invalid("aligners-err-nothing-like-this");
  EXPECT_EQ(missing.kind, Kind::Invalid);
  EXPECT_EQ(missing.text, "aligners-err-nothing-like-this");
}

TEST(Messages, AlgorithmErrors) {
  const auto few = autoseed_error(Arch::Upper, qva_algo::autoseed::AutoseedError::too_few(3));
  EXPECT_EQ(few.kind, Kind::Failed);
  EXPECT_TRUE(few.text.starts_with("only 3 teeth found on the upper arch")) << few.text;
  // With no arch given, the text names none. An impossible number is Invalid, while too few teeth
  // found is Failed.
  const auto bad = autoseed_error(std::nullopt, qva_algo::autoseed::AutoseedError::bad_tooth(19));
  EXPECT_EQ(bad.kind, Kind::Invalid);
  EXPECT_EQ(bad.text, "19 is not a valid tooth number");

  // Compared as a whole object: a cancellation must stay the plain cancelled error, with no arch
  // or other text added.
  EXPECT_EQ(segmentation_error(Arch::Upper, SegmentationError::cancelled()), qv_command::CommandError::cancelled());
  const auto sigma = segmentation_error(Arch::Upper, SegmentationError::sigma(12.5));
  EXPECT_EQ(sigma.kind, Kind::Invalid);
  EXPECT_EQ(sigma.text, "sigma must be a number between 0.1 and 10 (got 12.5)");
  EXPECT_EQ(segmentation_params_error(SegmentationError::eta_convex(20)).text,
            "eta_convex must be a number between 0.01 and 1 (got 20)");
  const auto mesh = segmentation_error(Arch::Lower, SegmentationError::bad_mesh(qva_algo::segmentation::MeshPart::Simplified,
                                                                                 qva_algo::segmentation::MeshFault::IndexOutOfRange));
  EXPECT_EQ(mesh.text, "the simplified scan of the lower arch cannot be used: a triangle uses a point that does not exist");
  EXPECT_EQ(segmentation_error(Arch::Lower, SegmentationError::no_seeds()), no_seeds(Arch::Lower));
  const auto other = segmentation_params_error(SegmentationError::invalid("lists differ"));
  EXPECT_EQ(other.kind, Kind::Failed);

  EXPECT_EQ(frame_error(Arch::Upper, qva_algo::frame::FrameError::Degenerate).kind, Kind::Failed);
  EXPECT_EQ(frame_error(Arch::Upper, qva_algo::frame::FrameError::NoScan), no_scan_any());
  EXPECT_TRUE(frame_error(Arch::Lower, qva_algo::frame::FrameError::TooFewSeeds)
                  .text.ends_with("place them by hand with its tool Mark a tooth"));
}

TEST(Messages, SegmentationDoubts) {
  qva_model::AlignersState s;
  auto [none, no_warnings] = segmentation_doubts(s);
  EXPECT_EQ(none, qv_json::Value::object());
  EXPECT_TRUE(no_warnings.empty());
  s.segmentation_doubts[qv_case::ScanRole::Upper] = {};
  // Upper has an entry with an empty list, lower has two doubts. The empty list gives neither a
  // key nor a warning, so one warning is left, with its doubts joined by "; ".
  s.segmentation_doubts[qv_case::ScanRole::Lower] = {"31 too wide", "41 small"};
  auto [obj, warnings] = segmentation_doubts(s);
  EXPECT_EQ(obj, (qv_json::Value{{"lower", {"31 too wide", "41 small"}}}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Check the teeth of the lower arch before delivery: the automatic analysis left teeth that are not "
            "plausible (31 too wide; 41 small). Check the tooth marks and their numbers, or correct the teeth by hand.");
}

}  // namespace
