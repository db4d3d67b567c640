#pragma once
// The reports the module's commands share, in one set of builders: each
// formats a key of the "qva-module" domain in the current language (the
// domain registered first) and, for errors, wraps it in a CommandError.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_command/command.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/autoseed/error.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/segmentation/error.hpp"
#include "qva_model/state.hpp"

namespace qva_module::commands::messages {

using qv_command::CommandError;
using qva_algo::anatomy::Arch;
using Args = std::vector<std::pair<std::string, std::string>>;

// "upper" / "lower" in the current language.
std::string arch_word(Arch arch);
std::string tr(std::string_view key, const Args& args = {});
CommandError invalid(std::string_view key, const Args& args = {});

CommandError no_scan_any();
CommandError none_seeded();
CommandError none_segmented();
CommandError tooth_labels_missing();
CommandError no_data();
CommandError no_case_data();
CommandError reference_missing();

CommandError no_scan(Arch arch);
CommandError scan_missing(Arch arch);
CommandError no_seeds(Arch arch);
CommandError not_segmented(Arch arch);
CommandError labels_missing(Arch arch);
CommandError labels_mismatch(Arch arch, size_t labels, size_t vertices);
CommandError tooth_labels_mismatch(size_t labels, size_t vertices);

CommandError aligner_split(Arch arch, uint32_t stage, std::span<const qv_case::Fdi> teeth);
std::string segmentation_doubts_warning(Arch arch, std::span<const std::string> doubts);
// ({"upper": [...], "lower": [...]} for arches with doubts, one warning per
// such arch, upper first).
std::pair<qv_json::Value, std::vector<std::string>> segmentation_doubts(const qva_model::AlignersState& s);

CommandError frame_error(Arch arch, qva_algo::frame::FrameError e);
// Without an arch the `arch` argument is empty.
CommandError autoseed_error(std::optional<Arch> arch, const qva_algo::autoseed::AutoseedError& e);
CommandError segmentation_error(Arch arch, const qva_algo::segmentation::SegmentationError& e);
CommandError segmentation_params_error(const qva_algo::segmentation::SegmentationError& e);

}  // namespace qva_module::commands::messages
