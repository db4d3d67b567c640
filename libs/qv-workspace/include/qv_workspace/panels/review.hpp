/*
 * Turns review records into display text and JSON parameters through free functions that need no
 * interface, and declares two drawing entry points that take the panel host. The text helpers read
 * records through spans or const references and return strings of their own, so their results
 * outlive the records.
 */
#pragma once
// The clinical review's panel: count lines, the filtered record list, the
// detail of one record with its decisions, and the decisions for all.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qv_workspace/panels/host.hpp"
#include "qva_model/review.hpp"

namespace qv_workspace::review {

using Filter = panels::ReviewFilter;
using qva_model::ReviewRecord;

std::vector<form::ResultLine> result_lines(std::span<const ReviewRecord> records);
// The result holds positions rather than copies, so use them only with the same span, before its
// records change or move.
std::vector<size_t> filtered(std::span<const ReviewRecord> records, Filter f, std::optional<uint8_t> selected_tooth);
// Inside the body the parameter hides the function `both_arches`, so the caller has to pass the
// answer in.
std::string title(const ReviewRecord& r, bool both_arches);
std::string row_text(const ReviewRecord& r, bool both_arches);
std::string value_words(std::string_view value);
std::optional<std::string> note_words(const ReviewRecord& r);
std::string decision_words(const ReviewRecord& r);
// "07/03/2026 14:05 UTC"
std::string utc_time(uint64_t seconds);
std::vector<std::string> method_lines(const ReviewRecord& r);
std::vector<std::string> movement_words(const qv_json::Value& movement);
std::vector<std::string> problems(const qv_json::Value& detail, std::string_view prefix);
qv_json::Value decide_params(std::string_view key, std::string_view action);
qv_json::Value value_params(std::string_view key, std::string_view value);
bool both_arches(std::span<const ReviewRecord> records);

void results(qv_ui::Ui& ui, const panels::Host& host);
// Unlike `results`, this takes the panel state by mutable reference, so it can keep changes
// between frames.
void corrections(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st);

}  // namespace qv_workspace::review
