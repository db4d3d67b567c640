/*
 * Builds the translated errors and warnings of the aligner commands from message keys and named
 * arguments. Text is looked up by tr, then invalid or failed wraps it in the matching kind of
 * CommandError; the short named functions fix a key and its arguments for their callers. The
 * mappers at the end switch on the kind of an algorithm error to choose both the key and the error
 * kind. segmentation_error passes the kinds it does not handle on to segmentation_params_error,
 * which falls back to the error's own message.
 */
#include "qva_module/commands/messages.hpp"

#include "qv_base/numtext.hpp"
#include "qv_i18n/i18n.hpp"
#include "qva_module/module.hpp"

namespace qva_module::commands::messages {

namespace {

using qva_algo::autoseed::AutoseedErrorKind;
using qva_algo::segmentation::MeshFault;
using qva_algo::segmentation::MeshPart;
using qva_algo::segmentation::SegmentationErrorKind;

CommandError failed(std::string_view key, const Args& args = {}) { return CommandError::failed(tr(key, args)); }

Args arch_args(Arch arch) { return {{"arch", arch_word(arch)}}; }

}  // namespace

// loader() runs before each lookup, so keep it ahead of the tr_args call. The span only views the
// caller's pairs, which stay alive for the length of the call.
std::string tr(std::string_view key, const Args& args) {
  loader();
  return qv_i18n::tr_args(key, std::span<const std::pair<std::string, std::string>>(args));
}

// The word is itself translated before it becomes an argument, so the outer message receives it in
// the user's language.
std::string arch_word(Arch arch) {
  return tr(arch == Arch::Upper ? "aligners-err-arch-upper" : "aligners-err-arch-lower");
}

CommandError invalid(std::string_view key, const Args& args) { return CommandError::invalid(tr(key, args)); }

CommandError no_scan_any() { return invalid("aligners-err-no-scan-any"); }
CommandError none_seeded() { return invalid("aligners-err-none-seeded"); }
CommandError none_segmented() { return invalid("aligners-err-none-segmented"); }
CommandError tooth_labels_missing() { return invalid("aligners-err-tooth-labels-missing"); }
CommandError no_data() { return invalid("aligners-err-no-data"); }
CommandError no_case_data() { return invalid("aligners-err-no-case-data"); }
CommandError reference_missing() { return invalid("aligners-err-reference-missing"); }

CommandError no_scan(Arch arch) { return invalid("aligners-err-no-scan", arch_args(arch)); }
CommandError scan_missing(Arch arch) { return invalid("aligners-err-scan-missing", arch_args(arch)); }
CommandError no_seeds(Arch arch) { return invalid("aligners-err-arch-no-seeds", arch_args(arch)); }
CommandError not_segmented(Arch arch) { return invalid("aligners-err-arch-not-segmented", arch_args(arch)); }
CommandError labels_missing(Arch arch) { return invalid("aligners-err-labels-missing", arch_args(arch)); }

CommandError labels_mismatch(Arch arch, size_t labels, size_t vertices) {
  return invalid("aligners-err-labels-mismatch",
                 {{"arch", arch_word(arch)}, {"labels", std::to_string(labels)}, {"vertices", std::to_string(vertices)}});
}

CommandError tooth_labels_mismatch(size_t labels, size_t vertices) {
  return invalid("aligners-err-tooth-labels-mismatch",
                 {{"labels", std::to_string(labels)}, {"vertices", std::to_string(vertices)}});
}

// The separator goes in front of each tooth except the first, so two teeth give "a, b", one gives
// "a" and an empty span gives an empty list.
CommandError aligner_split(Arch arch, uint32_t stage, std::span<const qv_case::Fdi> teeth) {
  std::string list;
  for (size_t i = 0; i < teeth.size(); ++i) list += (i ? ", " : "") + teeth[i].to_string();
  return invalid("aligners-err-aligner-split",
                 {{"arch", arch_word(arch)}, {"stage", std::to_string(stage)}, {"teeth", list}});
}

std::string segmentation_doubts_warning(Arch arch, std::span<const std::string> doubts) {
  std::string list;
  for (size_t i = 0; i < doubts.size(); ++i) list += (i ? "; " : "") + doubts[i];
  return tr("aligners-warn-segmentation-doubts", {{"arch", arch_word(arch)}, {"list", list}});
}

// Returns the doubts as an object keyed "upper" and "lower", with one warning text for each arch
// that has any. An arch with no entry or an empty list adds neither a key nor a warning, so both
// results are empty when there are no doubts. The upper arch comes first in the warnings.
std::pair<qv_json::Value, std::vector<std::string>> segmentation_doubts(const qva_model::AlignersState& s) {
  qv_json::Value obj = qv_json::Value::object();
  std::vector<std::string> warnings;
  for (auto [role, arch, name] : {std::tuple{qv_case::ScanRole::Upper, Arch::Upper, "upper"},
                                  std::tuple{qv_case::ScanRole::Lower, Arch::Lower, "lower"}}) {
    auto it = s.segmentation_doubts.find(role);
    if (it == s.segmentation_doubts.end() || it->second.empty()) continue;
    obj[name] = it->second;
    warnings.push_back(segmentation_doubts_warning(arch, it->second));
  }
  return {std::move(obj), std::move(warnings)};
}

// The seed problems become invalid errors, while a degenerate frame becomes a failed one. The
// switch has no default, which lets compilers warn when an enumerator is added; the return after
// it covers values outside the enum.
CommandError frame_error(Arch arch, qva_algo::frame::FrameError e) {
  using qva_algo::frame::FrameError;
  switch (e) {
    case FrameError::TooFewSeeds: return invalid("aligners-err-frame-too-few-seeds", arch_args(arch));
    case FrameError::OneSide: return invalid("aligners-err-frame-one-side", arch_args(arch));
    case FrameError::Degenerate: return failed("aligners-err-frame-degenerate", arch_args(arch));
    case FrameError::NoScan: return no_scan_any();
  }
  return no_scan_any();
}

// Without an arch the placeholder is filled with an empty string, so the argument is still
// present. BadEnds and BadTooth do not use it.
CommandError autoseed_error(std::optional<Arch> arch, const qva_algo::autoseed::AutoseedError& e) {
  const Args a{{"arch", arch ? arch_word(*arch) : std::string()}};
  switch (e.kind) {
    case AutoseedErrorKind::ArchNotFound: return failed("aligners-err-seed-arch-not-found", a);
    case AutoseedErrorKind::TooFew:
      // a[0] is the arch pair built above; e.count supplies the number of seeds found.
      return failed("aligners-err-seed-too-few", {a[0], {"found", std::to_string(e.count)}});
    case AutoseedErrorKind::BadEnds: return invalid("aligners-err-seed-bad-ends");
    case AutoseedErrorKind::BadTooth:
      return invalid("aligners-err-seed-bad-tooth", {{"fdi", std::to_string(unsigned{e.tooth})}});
    case AutoseedErrorKind::Degenerate: return failed("aligners-err-seed-degenerate", a);
  }
  return failed("aligners-err-seed-degenerate", a);
}

CommandError segmentation_error(Arch arch, const qva_algo::segmentation::SegmentationError& e) {
  switch (e.kind) {
    case SegmentationErrorKind::BadMesh: {
      const std::string part =
          tr(e.part == MeshPart::Scan ? "aligners-err-seg-part-scan" : "aligners-err-seg-part-simplified");
      // Part and fault are translated on their own and then placed in the outer message. The last
      // branch takes in every fault other than the two tested, so a new MeshFault value would be
      // reported as not finite until it gets its own test.
      const std::string fault = tr(e.fault == MeshFault::NoTriangles     ? "aligners-err-seg-fault-no-triangles"
                                   : e.fault == MeshFault::IndexOutOfRange ? "aligners-err-seg-fault-index"
                                                                           : "aligners-err-seg-fault-not-finite");
      return invalid("aligners-err-seg-bad-mesh", {{"arch", arch_word(arch)}, {"part", part}, {"fault", fault}});
    }
    case SegmentationErrorKind::SeedNotFinite: return invalid("aligners-err-seg-seed-not-finite", arch_args(arch));
    case SegmentationErrorKind::NoSeeds: return no_seeds(arch);
    case SegmentationErrorKind::Decimation:
      return failed("aligners-err-seg-decimate", {{"arch", arch_word(arch)}, {"detail", e.text}});
    case SegmentationErrorKind::Transfer:
      return failed("aligners-err-seg-transfer", {{"arch", arch_word(arch)}, {"detail", e.text}});
    case SegmentationErrorKind::Cancelled: return CommandError::cancelled();
    // The remaining kinds concern parameters, whose messages carry no arch, so the arch is dropped
    // here.
    default: return segmentation_params_error(e);
  }
}

// Can be called directly when parameters are checked without an arch. TargetFaces reads e.count,
// while EtaConvex and Sigma read e.value. Kinds that only segmentation_error knows, such as
// Cancelled, would end in the default as a plain failure, so errors from a full run should go
// through segmentation_error.
CommandError segmentation_params_error(const qva_algo::segmentation::SegmentationError& e) {
  switch (e.kind) {
    case SegmentationErrorKind::TargetFaces:
      return invalid("aligners-err-seg-target-faces", {{"value", std::to_string(e.count)}});
    case SegmentationErrorKind::EtaConvex:
      return invalid("aligners-err-seg-eta-convex", {{"value", qv_base::num_plain(e.value)}});
    case SegmentationErrorKind::Sigma: return invalid("aligners-err-seg-sigma", {{"value", qv_base::num_plain(e.value)}});
    default: return CommandError::failed(e.message());
  }
}

}  // namespace qva_module::commands::messages
