/*
 * Checks the steps that turn a staged case into the input of an export: gathering the arches,
 * completing the parameters, choosing between shells and plain scans, and turning errors and
 * doubts into messages. The tests start from one shared staged case and change copies of its
 * aligner state. The export input only points into the gathered arches and the state, so both must
 * outlive it. No aligner shell is built here; the tests look at the provider's options, notes and
 * errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/export/shells/provider.hpp"

namespace {

using namespace qva_module::commands::export_;
using namespace export_fixture;
using qv_case::ScanRole;
using qva_algo::export_::NoteArg;
using qva_algo::export_::package::FullParams;
namespace xp = qva_algo::export_;

// The number must be a valid FDI number, since the result is used without a check.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// The shared case is built with the lower arch first, so the order checked here comes from the
// gathering step and not from the input.
TEST(ExportPrepare, GathersEachArchWithAlignersUpperFirst) {
  const auto& c = staged_case();
  const auto& s = state_of(c);
  auto arches = prepare(c, s);
  ASSERT_TRUE(arches) << arches.error().message();
  ASSERT_EQ(arches->size(), 2u);
  EXPECT_EQ((*arches)[0].arch, Arch::Upper);
  EXPECT_EQ((*arches)[1].arch, Arch::Lower);
  for (const ArchData& d : *arches) {
    EXPECT_EQ(d.labels.size(), d.scan->vertices.size());
    EXPECT_TRUE(d.gum.has_value());
    EXPECT_FALSE(d.rest.empty());
    // Rest poses and signs cover the same teeth. The loop checks that each pose follows from the
    // stored tooth frame and that each sign is 1 or -1.
    EXPECT_EQ(d.rest.size(), d.signs.size());
    for (const auto& [t, pose] : d.rest) {
      EXPECT_EQ(qva_algo::anatomy::arch_of(t), d.arch);
      EXPECT_EQ(pose, qva_algo::teeth::rest_pose(s.tooth_frames.at(t)));
      EXPECT_TRUE(d.signs.at(t) == 1 || d.signs.at(t) == -1);
    }
  }
  // The input borrows: the same scan, labels and maps, nothing copied.
  const ExportInput in = input(*arches, s);
  ASSERT_EQ(in.series.size(), 2u);
  // Comparing addresses, not contents, shows that nothing was copied. It also means that the
  // arches and the state must stay alive and in place while the input is used.
  EXPECT_EQ(in.stages.data(), s.stages.data());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(&in.series[i].scan, (*arches)[i].scan.get());
    EXPECT_EQ(in.series[i].labels.data(), (*arches)[i].labels.data());
    EXPECT_EQ(&in.series[i].rest, &(*arches)[i].rest);
    EXPECT_EQ(in.series[i].gum, &*(*arches)[i].gum);
    EXPECT_EQ(in.series[i].arch, (*arches)[i].arch);
  }
}

TEST(ExportPrepare, SkipsArchesWithoutAlignersOrGumAndRefusesEmptyCases) {
  const auto& base = staged_case();
  const AlignersState& s0 = state_of(base);

  // The upper arch without a stored gingiva: no gum data, the lower unaffected.
  AlignersState no_gum = s0;
  no_gum.gingiva.erase(ScanRole::Upper);
  // The changed state is passed twice, inside the case and on its own, so that the two agree.
  auto a = prepare(with(base, no_gum), no_gum);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_FALSE((*a)[0].gum);
  EXPECT_TRUE((*a)[1].gum);

  // Only the lower arch labelled.
  AlignersState lower_only = s0;
  lower_only.labels.erase(ScanRole::Upper);
  auto b = prepare(with(base, lower_only), lower_only);
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*b)[0].arch, Arch::Lower);

  // Stages without movement: none segmented, not "no aligners".
  AlignersState still = s0;
  // The stages keep their number but move no tooth, so neither arch has an aligner and both are
  // skipped. An empty list of stages, tested next, gives a different message.
  for (auto& st : still.stages) st.poses.clear();
  auto n = prepare(with(base, still), still);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, CommandError::Kind::Invalid);
  EXPECT_EQ(n.error().text.rfind("no arch has tooth colours", 0), 0u) << n.error().text;

  AlignersState none = s0;
  none.stages.clear();
  auto e = prepare(with(base, none), none);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text.rfind("there are no aligners yet", 0), 0u) << e.error().text;

  // A stored gingiva whose blob is gone is a case error.
  AlignersState lost = s0;
  // The reference is made from three bytes that were never stored in the case, so looking it up
  // must fail. The error kind is that of a broken case, not of a bad parameter.
  lost.gingiva[ScanRole::Lower] = qv_case::BlobRef::of_bytes(std::vector<uint8_t>{1, 2, 3});
  auto l = prepare(with(base, lost), lost);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().kind, CommandError::Kind::Case);
}

// The input points into the arches beside it. Moving the pair is fine, because a moved vector
// keeps its elements where they are, but a copy would still point into the original.
struct Prepared {
  std::vector<ArchData> arches;
  ExportInput in;
};
// The case must outlive the result, since the input also borrows its stages. The arches are put in
// their final place before the input is made from them.
Prepared prepared(const qv_case::CaseState& c) {
  Prepared p;
  p.arches = prepare(c, state_of(c)).value();
  p.in = input(p.arches, state_of(c));
  return p;
}

// The call completes the given parameters in place and also returns the choice for the meshes, so
// both are checked.
TEST(ExportChoice, CompletesTheParametersFromTheCase) {
  AlignersState s = state_of(staged_case());
  s.settings.quality = qva_model::Quality::Light;
  s.settings.stamp.enabled = false;
  s.settings.stamp.code = "CASE7";
  const auto c = with(staged_case(), s);
  const Prepared p = prepared(c);
  qv_jobs::CancelToken cancel;

  struct Row {
    std::string given, want;
  };
  // A code of blanks only counts as not given and is replaced by the code of the case. Any other
  // code is kept as it stands, including the leading blank of " AB".
  for (const Row& r : {Row{"   ", "CASE7"}, Row{"", "CASE7"}, Row{" AB", " AB"}, Row{"X1", "X1"}}) {
    FullParams fp;
    fp.stamp_code = r.given;
    fp.generated = "2026-03-04";
    auto m = report_choice(fp, s, p.in, cancel);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(fp.stamp_code, r.want);
    EXPECT_EQ(m->stamp_code, r.want);
    EXPECT_EQ(fp.quality, qva_model::Quality::Light);
    EXPECT_EQ(fp.stamp, false);
    EXPECT_EQ(m->quality, qva_model::Quality::Light);
    EXPECT_FALSE(m->stamp);
    EXPECT_EQ(m->date.to_iso(), "2026-03-04");
    EXPECT_TRUE(m->start_dates.empty());  // production date
  }

  // Given values win; an absent date is today; a stamp with the start date
  // of each aligner carries the calendar.
  s.settings.stamp.date = qva_model::StampDate::Start;
  // The start-date setting was changed in the local state only. The input still borrows its stages
  // from the case made earlier, which is enough because the settings are read from the state
  // passed in.
  FullParams fp;
  fp.quality = qva_model::Quality::Draft;
  fp.stamp = true;
  fp.start_date = "2026-02-02";
  fp.voxel_mm = 0.3;
  fp.shells = true;
  auto m = report_choice(fp, s, p.in, cancel);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->quality, qva_model::Quality::Draft);
  EXPECT_TRUE(m->stamp);
  EXPECT_EQ(m->voxel_mm, 0.3);
  EXPECT_EQ(m->shells, true);
  EXPECT_EQ(m->date, qva_algo::schedule::Date::today());
  // The calendar is keyed by arch and aligner number, and the first upper aligner falls on the
  // given start date itself.
  EXPECT_EQ(m->start_dates, xp::start_dates(p.in, fp.base()));
  EXPECT_EQ(m->start_dates.at({Arch::Upper, 1}).to_iso(), "2026-02-02");
  // The job's own flag.
  cancel.cancel();
  // The token was cancelled after the choice was made, so the choice must share the flag and not
  // hold its state at the time of the call.
  EXPECT_TRUE(m->cancel.is_cancelled());

  // The cancelled token does not matter here: the invalid date is still what comes back.
  fp.generated = "tomorrow";
  auto bad = report_choice(fp, s, p.in, cancel);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), CommandError::invalid("generated: invalid date \"tomorrow\""));
}

// No voxel means the voxel of the quality. No value for shells leaves the choice to the provider
// step, false asks for plain scans, and true makes missing teeth an error.
MeshChoice choice(std::optional<double> voxel, std::optional<bool> shells, qva_model::Quality q) {
  MeshChoice m;
  m.voxel_mm = voxel;
  m.shells = shells;
  m.quality = q;
  m.stamp = true;
  return m;
}

TEST(ExportChoice, ChoosesShellsOrScansAndChecksTheVoxel) {
  const auto& c = staged_case();
  const auto& s = state_of(c);
  const Prepared p = prepared(c);
  using qva_model::Quality;

  auto scans = mesh_provider(c, s, p.in, choice(std::nullopt, false, Quality::Standard));
  ASSERT_TRUE(scans);
  EXPECT_EQ(scans->meshes, "scans");
  ASSERT_EQ(scans->notes.size(), 1u);
  EXPECT_EQ(scans->notes[0].key, "rpt-note-scans");
  EXPECT_EQ(scans->notes[0].args, NoteArg::text_args("shells: false"));
  // Plain scans give a successful result without a mesh, not an error.
  EXPECT_EQ(scans->provider->aligner(Arch::Upper, 1).value(), std::nullopt);

  auto draft = mesh_provider(c, s, p.in, choice(0.2, std::nullopt, Quality::Draft));
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->meshes, "shells");
  ASSERT_EQ(draft->notes.size(), 1u);
  EXPECT_EQ(draft->notes[0].key, "rpt-note-shells");
  EXPECT_FALSE(draft->notes[0].arch);
  // The note shows the voxel and the tolerance in micrometres: 0.2 mm becomes 200 and the draft
  // tolerance of 0.05 mm becomes 50.
  EXPECT_EQ(draft->notes[0].args, (std::vector{NoteArg::micrometres(200), NoteArg::micrometres(50)}));
  const auto* sp = dynamic_cast<const shells::ShellProvider*>(draft->provider.get());
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->options().tolerance_mm, 0.05);
  EXPECT_EQ(sp->options().voxel_mm, 0.2);
  EXPECT_TRUE(sp->options().check);
  EXPECT_EQ(sp->parallel_hint(), 16u);

  // The quality's voxel when none is given.
  auto high = mesh_provider(c, s, p.in, choice(std::nullopt, std::nullopt, Quality::High));
  ASSERT_TRUE(high);
  // High quality brings a voxel of 0.08 mm and a tolerance of 0.005 mm, hence 80 and 5.
  EXPECT_EQ(high->notes[0].args, (std::vector{NoteArg::micrometres(80), NoteArg::micrometres(5)}));

  struct Row {
    double voxel;
    const char* shown;  // none: accepted
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Both limits are accepted. NaN needs its own row because it is neither below nor above a limit,
  // so a check that only looked for values outside would let it through.
  for (const Row& r : {Row{0.04, nullptr}, Row{0.5, nullptr}, Row{0.039, "0.039"}, Row{0.51, "0.51"},
                       Row{inf, "inf"}, Row{std::nan(""), "NaN"}, Row{-0.1, "-0.1"}}) {
    auto m = mesh_provider(c, s, p.in, choice(r.voxel, std::nullopt, Quality::Standard));
    if (!r.shown) {
      ASSERT_TRUE(m) << r.voxel;
      EXPECT_EQ(m->meshes, "shells");
      continue;
    }
    ASSERT_FALSE(m) << r.voxel;
    EXPECT_EQ(m.error(), CommandError::invalid(std::string("voxel_mm must be between 0.04 and 0.5, got ") + r.shown));
  }
}

TEST(ExportChoice, FallsBackToScansWithoutTeethUnlessShellsAreRequired) {
  AlignersState s = state_of(staged_case());
  // Only the upper teeth are removed. One arch without 3D teeth is enough to rule out shells for
  // the whole export.
  std::erase_if(s.crowns, [](const auto& e) { return qva_algo::anatomy::arch_of(e.first) == Arch::Upper; });
  const auto c = with(staged_case(), s);
  const Prepared p = prepared(c);

  // Missing teeth come back as one of the successful outcomes, not as an error, so that the caller
  // can decide. The same text then serves as the note of the fallback or as the error when shells
  // are required.
  auto made = shells::ShellProvider::make(c, s, p.in.series, {});
  ASSERT_TRUE(made);
  ASSERT_TRUE(std::holds_alternative<shells::NoTeeth>(*made));
  EXPECT_EQ(std::get<shells::NoTeeth>(*made).message.rfind("the upper arch has no 3D teeth", 0), 0u);
  const std::string text = std::get<shells::NoTeeth>(*made).message;

  auto fallback = mesh_provider(c, s, p.in, choice(std::nullopt, std::nullopt, qva_model::Quality::Draft));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->meshes, "scans");
  EXPECT_EQ(fallback->notes[0].key, "rpt-note-scans");
  EXPECT_EQ(fallback->notes[0].args, NoteArg::text_args(text));

  auto required = mesh_provider(c, s, p.in, choice(std::nullopt, true, qva_model::Quality::Draft));
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), CommandError::invalid(text));
}

TEST(ExportErrors, MapOntoCommandErrors) {
  using E = xp::ExportError;
  struct Row {
    E e;
    CommandError want;
  };
  // Causes in the request or the case become invalid errors, while failures during mesh work or
  // writing become failed ones. Cancelling keeps its own kind. The quote in the bad start date
  // must come out escaped.
  const std::vector<Row> rows = {
      {E::no_target_dir(), CommandError::invalid("no target directory")},
      {E::no_aligners(), CommandError::invalid("there are no aligners yet")},
      {E::tooth_colours("upper", 3, 5),
       CommandError::invalid("the upper tooth colours do not match the scan (3 colours, 5 points)")},
      {E::bad_start_date("x\"y"), CommandError::invalid("invalid start date \"x\\\"y\": expected YYYY-MM-DD")},
      {E::mesh("broken"), CommandError::failed("broken")},
      {E::build("shell of the upper aligner 2: no"), CommandError::failed("shell of the upper aligner 2: no")},
      {E::cancelled(), CommandError::cancelled()},
      {E::io("/tmp/a.stl", "disk full"), CommandError::failed("/tmp/a.stl: disk full")},
  };
  for (const Row& r : rows) EXPECT_EQ(export_error(r.e), r.want) << r.e.debug();
}

TEST(ExportReport, AttachmentsAndDoubtsPerArch) {
  AlignersState s;
  qva_model::ReviewRecord r;
  r.arch = ScanRole::Lower;
  r.kind = qva_model::ReviewKind::Attachment;
  r.fdi = fdi(33);
  r.proposed = "vertical";
  s.review.push_back(r);
  // The record is reused because the list holds a copy. The proposal "none" for tooth 34 must not
  // count as an attachment, so only 33 is reported.
  r.fdi = fdi(34);
  r.proposed = "none";
  s.review.push_back(r);
  const auto att = attachments(s);
  ASSERT_EQ(att.size(), 1u);  // the upper arch has none
  EXPECT_EQ(att.at(Arch::Lower), std::vector<std::string>{"33"});

  s.segmentation_doubts[ScanRole::Lower] = {"a", "b"};
  // An empty list of doubts must give no note. The two doubts of the lower arch share one note,
  // joined with a semicolon.
  s.segmentation_doubts[ScanRole::Upper] = {};
  const auto notes = doubt_notes(s);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].key, "rpt-note-doubts");
  EXPECT_EQ(notes[0].arch, Arch::Lower);
  EXPECT_FALSE(notes[0].stage);
  EXPECT_EQ(notes[0].args, NoteArg::text_args("a; b"));
  s.segmentation_doubts[ScanRole::Upper] = {"c"};
  const auto both = doubt_notes(s);
  ASSERT_EQ(both.size(), 2u);
  // The upper note comes first, although its doubt was set after those of the lower arch.
  EXPECT_EQ(both[0].arch, Arch::Upper);
}

}  // namespace
