/*
 * Gathers what an export of aligners works on and decides where its meshes come from. `prepare`
 * collects the data of each arch, and `input` lays it out for the export algorithms.
 * `report_choice` fills the settings the request left open from the case, and `mesh_provider`
 * turns that choice into a provider of shells, or of the scans with a note saying why. The other
 * functions map export errors to command errors and collect attachments and doubts by arch, upper
 * before lower.
 */
#include "qva_module/commands/export/prepare.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "qv_base/text.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_algo/gingiva/params.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/export/shells/provider.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/planning/staging.hpp"

namespace qva_module::commands::export_ {

namespace {

using qv_case::ScanRole;
namespace xp = qva_algo::export_;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }

// Shortest form that reads back exactly; "inf", "-inf" and "NaN" for the
// numbers that have none.
std::string shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so the buffer holds it and the
  // error code needs no look.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Clamps instead of failing: 0.25 mm gives 250, a negative length gives 0, and a length too large
// for 32 bits gives the largest value. The negated comparison sends NaN there too, ahead of a cast
// that would be undefined for it.
uint32_t micrometres(double mm) {
  const double um = std::round(std::max(mm, 0.0) * 1000.0);
  if (!(um < 4294967295.0)) return 4294967295u;
  return uint32_t(um);
}

Note general_note(std::string key, std::vector<xp::NoteArg> args) {
  Note n;
  n.key = std::move(key);
  n.args = std::move(args);
  return n;
}

}  // namespace

// An arch without active stages or without a labelled scan is left out, and the call fails when no
// arch remains. The result holds at most two entries, upper first.
CommandResult<std::vector<ArchData>> prepare(const qv_case::CaseState& state, const AlignersState& s) {
  if (s.stages.empty()) return std::unexpected(CommandError::invalid(messages::tr("aligners-err-no-aligners")));
  std::vector<ArchData> out;
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    if (qva_algo::schedule::active_stages(arch, s.stages) == 0) continue;
    auto scan = staging::labelled_scan(state, s, arch);
    if (!scan) return std::unexpected(scan.error());
    // Two levels: the outer one carries an error and ends the call, an empty inner one means this
    // arch has no scan to use and is skipped.
    if (!*scan) continue;
    ArchData d;
    d.arch = arch;
    d.labels = std::move((*scan)->labels);
    d.scan = (*scan)->mesh;
    d.open_vertices = (*scan)->open_vertices;

    std::vector<Fdi> teeth;
    for (const auto& [t, _] : s.tooth_frames)
      if (qva_algo::anatomy::arch_of(t) == arch) teeth.push_back(t);
    // The frames come from one map for both arches, so the teeth of this arch are picked first and
    // then put in arch order, which `md_sign` also receives.
    const std::vector<Fdi> sequence = qva_algo::anatomy::arch_sequence(teeth, arch);
    for (Fdi t : sequence)
      if (auto f = s.tooth_frames.find(t); f != s.tooth_frames.end())
        d.rest.emplace(t, qva_algo::teeth::rest_pose(f->second));
    // A second loop, because `md_sign` is given the whole `rest` map: the poses of all teeth must
    // be in place before the first sign is asked for.
    for (Fdi t : sequence)
      if (d.rest.contains(t)) d.signs.emplace(t, staging::md_sign(s, sequence, d.rest, t));

    // An arch without a stored gingiva keeps an empty `gum`, which `input` passes on as a null
    // pointer. A stored one that cannot be read or used fails the whole call.
    if (auto g = s.gingiva.find(role_of(arch)); g != s.gingiva.end()) {
      auto mesh = state.blobs.require(g->second);
      if (!mesh) return std::unexpected(CommandError::from(mesh.error()));
      auto gum = xp::GumDeform::make(**mesh, d.open_vertices,
                                     qva_algo::gingiva::Params::defaults(qva_algo::evidence::param_f64));
      if (!gum) return std::unexpected(CommandError::invalid("the stored gingiva: " + gum.error().message()));
      d.gum = std::move(*gum);
    }
    out.push_back(std::move(d));
  }
  if (out.empty()) return std::unexpected(messages::none_segmented());
  return out;
}

// Each series points at the `gum` inside `arches`, so that vector must outlive the result and must
// not be resized meanwhile.
ExportInput input(const std::vector<ArchData>& arches, const AlignersState& s) {
  ExportInput in;
  in.stages = s.stages;
  in.series.reserve(arches.size());
  for (const ArchData& d : arches)
    in.series.push_back(xp::ArchSeries{*d.scan, d.labels, d.rest, d.signs, d.gum ? &*d.gum : nullptr, d.arch});
  return in;
}

// Voxel and tolerance in mm, then the same tolerance in micrometres: 0.05 mm is 50. The build uses
// the second value and the report note the third, so they must change together.
QualityValues quality_values(qva_model::Quality q) {
  switch (q) {
    case qva_model::Quality::Draft:
      return {0.25, 0.05, 50};
    case qva_model::Quality::Light:
      return {0.15, 0.03, 30};
    case qva_model::Quality::Standard:
      return {0.10, 0.01, 10};
    case qva_model::Quality::High:
      return {0.08, 0.005, 5};
  }
  return {};
}

// Writes the resolved quality, stamp switch and stamp code back into `params`, so whoever reads it
// afterwards sees the values in use. The request wins over the case's settings.
CommandResult<MeshChoice> report_choice(xp::package::FullParams& params, const AlignersState& s,
                                        const ExportInput& input, const qv_jobs::CancelToken& cancel) {
  const qva_model::Quality quality = params.quality.value_or(s.settings.quality);
  params.quality = quality;
  const bool stamp = params.stamp.value_or(s.settings.stamp.enabled);
  params.stamp = stamp;
  // A code made of blanks counts as none given and is replaced by the case's code.
  if (qv_base::trim_ascii(params.stamp_code).empty()) params.stamp_code = s.settings.stamp.code;

  MeshChoice c;
  // With another date setting the map stays empty, and the shell provider stamps `date` on each
  // aligner it finds no entry for.
  if (s.settings.stamp.date == qva_model::StampDate::Start) c.start_dates = xp::start_dates(input, params.base());
  if (!params.generated) {
    c.date = qva_algo::schedule::Date::today();
  } else if (auto d = qva_algo::schedule::Date::parse(*params.generated)) {
    c.date = *d;
  } else {
    return std::unexpected(CommandError::invalid("generated: invalid date " + qv_base::quoted(*params.generated)));
  }
  c.voxel_mm = params.voxel_mm;
  c.shells = params.shells;
  c.stamp_code = params.stamp_code;
  c.cancel = cancel;
  c.stamp = stamp;
  c.quality = quality;
  return c;
}

CommandResult<ProviderChoice> mesh_provider(const qv_case::CaseState& state, const AlignersState& s,
                                            const ExportInput& input, const MeshChoice& choice) {
  // The fallback carries its reason into the report through the note.
  auto scans = [&](std::string why) {
    ProviderChoice p;
    p.provider = std::make_unique<xp::ScanProvider>(input);
    p.meshes = "scans";
    p.notes.push_back(general_note("rpt-note-scans", xp::NoteArg::text_args(std::move(why))));
    return p;
  };
  // `shells` has three states. False takes the scans here, true insists on shells and fails below
  // without teeth, and unset, which does not compare equal to false, tries shells and falls back
  // to scans.
  if (choice.shells == false) return scans("shells: false");

  const QualityValues q = quality_values(choice.quality);
  const double voxel = choice.voxel_mm.value_or(q.voxel_mm);
  // The finite test is needed for NaN, which would slip through both range comparisons.
  if (!std::isfinite(voxel) || voxel < 0.04 || voxel > 0.5)
    return std::unexpected(CommandError::invalid("voxel_mm must be between 0.04 and 0.5, got " + shortest(voxel)));

  shells::Options o;
  o.voxel_mm = voxel;
  o.tolerance_mm = q.tolerance_mm;
  o.code = choice.stamp_code;
  o.date = choice.date;
  o.start_dates = choice.start_dates;
  o.cancel = choice.cancel;
  o.stamp = choice.stamp;
  o.check = true;
  auto made = shells::ShellProvider::make(state, s, input.series, std::move(o));
  if (!made) return std::unexpected(made.error());
  if (auto* no = std::get_if<shells::NoTeeth>(&*made)) {
    if (choice.shells == true) return std::unexpected(CommandError::invalid(no->message));
    return scans(no->message);
  }
  ProviderChoice p;
  p.provider = std::move(std::get<std::unique_ptr<shells::ShellProvider>>(*made));
  p.meshes = "shells";
  // Both sizes go into the note in micrometres: standard quality with its own voxel gives 100 and
  // 10.
  p.notes.push_back(general_note(
      "rpt-note-shells", {xp::NoteArg::micrometres(micrometres(voxel)), xp::NoteArg::micrometres(q.tolerance_um)}));
  return p;
}

// Errors the request or the case can mend become invalid input, a cancelled export stays a
// cancellation, and trouble while building or writing becomes a failure.
CommandError export_error(const ExportError& e) {
  using K = ExportError::Kind;
  switch (e.kind) {
    case K::NoTargetDir:
    case K::NoAligners:
    case K::ToothColours:
    case K::BadStartDate:
      return CommandError::invalid(e.message());
    case K::Cancelled:
      return CommandError::cancelled();
    case K::Mesh:
    case K::Build:
    case K::Io:
      return CommandError::failed(e.message());
  }
  return CommandError::failed(e.message());
}

// An arch without attachments gets no entry at all, not an empty list.
xp::Attachments attachments(const AlignersState& s) {
  xp::Attachments out;
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    std::vector<std::string> teeth = s.attachment_teeth(role_of(arch));
    if (!teeth.empty()) out.emplace(arch, std::move(teeth));
  }
  return out;
}

// One note for each arch that has doubts, its texts joined in stored order: "a" and "b" become "a;
// b".
std::vector<Note> doubt_notes(const AlignersState& s) {
  std::vector<Note> out;
  for (Arch arch : {Arch::Upper, Arch::Lower}) {
    auto d = s.segmentation_doubts.find(role_of(arch));
    if (d == s.segmentation_doubts.end() || d->second.empty()) continue;
    std::string text;
    for (const auto& x : d->second) {
      if (!text.empty()) text += "; ";
      text += x;
    }
    Note n = general_note("rpt-note-doubts", xp::NoteArg::text_args(std::move(text)));
    n.arch = arch;
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace qva_module::commands::export_
