#pragma once
// Print tracking of the aligners of a case: the aligner id, the last mark of
// each aligner, and the rules by which a mark may change it.
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_case/case.hpp"
#include "qva_model/describe.hpp"

namespace qva_model {

// A text that is not an aligner id.
struct BadPrintKey {
  std::string text;
  // "<text> is not an aligner id (like SUP-03 or INF-12-P)"
  std::string message() const;
  bool operator==(const BadPrintKey&) const = default;
};

// One aligner of the series: ordered by arch (upper first), number, then
// the active aligner before the passive one.
struct PrintKey {
  qv_case::ScanRole arch = qv_case::ScanRole::Upper;
  uint32_t stage = 1;
  bool passive = false;

  // "SUP-03", "INF-12-P": the number with at least two digits.
  std::string to_string() const;
  // "SUP-" or "INF-", decimal digits (leading zeros allowed) for a number
  // from 1 to 2^32 - 1, optionally "-P". No trimming.
  static std::expected<PrintKey, BadPrintKey> from_str(std::string_view text);
  std::string debug() const;
  auto operator<=>(const PrintKey&) const = default;
};

enum class PrintStatus : uint8_t { Queued, Sent, Printed, Failed, Reprint };
enum class MarkSource : uint8_t { User, Printer, App };

constexpr auto enum_info(qv_json::Tag<PrintStatus>) {
  return enum_info_of<PrintStatus>(
      "PrintStatus", "Where an aligner shell is in printing.",
      {{PrintStatus::Queued, "queued", "Queued", "On a prepared plate, not sent yet."},
       {PrintStatus::Sent, "sent", "Sent", "Sent to the printer, or its plate file saved for a USB stick."},
       {PrintStatus::Printed, "printed", "Printed",
        "Printed: the user confirmed it, or the printer reported the job done."},
       {PrintStatus::Failed, "failed", "Failed", "The print failed (printer error or stop)."},
       {PrintStatus::Reprint, "reprint", "Reprint", "Printed, but to print again (broken or lost aligner)."}});
}
constexpr auto enum_info(qv_json::Tag<MarkSource>) {
  return enum_info_of<MarkSource>(
      "MarkSource", "Who marks an aligner.",
      {{MarkSource::User, "user", "User", "The user (a click, or an agent acting on the user's request)."},
       {MarkSource::Printer, "printer", "Printer", "The printer's own report on a job sent to it."},
       {MarkSource::App, "app", "App", "The app on its own (preparing a plate, sending or saving it)."}});
}

struct PrintRecord {
  PrintStatus status = PrintStatus::Queued;
  uint64_t at = 0;  // seconds since 1970-01-01 UTC
  MarkSource by = MarkSource::User;
  std::optional<std::string> job;
  std::optional<std::string> reason;
  bool operator==(const PrintRecord&) const = default;
};

inline auto json_record(qv_json::Tag<PrintRecord>) {
  using namespace qv_json;
  using S = PrintRecord;
  return record<S>("PrintRecord", field("status", &S::status), field("at", &S::at), field("by", &S::by),
                   optional_field("job", &S::job), optional_field("reason", &S::reason));
}

using PrintMap = std::map<PrintKey, PrintRecord>;

// A mark to apply: the record it gives every aligner it names.
using PrintMark = PrintRecord;

// Whether a mark by `by` may set `to` on an aligner whose current status is
// `from` (none: never marked).
bool transition_allowed(std::optional<PrintStatus> from, PrintStatus to, MarkSource by);

// The first aligner whose change a mark refuses, with its current status.
struct PrintRefused {
  PrintKey key;
  std::optional<PrintStatus> current;
  PrintStatus wanted;
  bool operator==(const PrintRefused&) const = default;
};

// Marks every aligner or none: all keys are checked against their status
// before the call; then each gets a copy of the mark, a blank job or reason
// (empty or white space only) left out.
std::expected<void, PrintRefused> mark_prints(PrintMap& prints, std::span<const PrintKey> keys, const PrintMark& mark);

std::optional<PrintStatus> print_status(const PrintMap& prints, const PrintKey& key);

}  // namespace qva_model

namespace qv_json {

// An aligner id is its text, as a value and as a map key.
template <>
struct Codec<qva_model::PrintKey> {
  static void write(Sink& s, const qva_model::PrintKey& k) { s.string(k.to_string()); }
  static Result<qva_model::PrintKey> read(const Value& v);
};

template <>
struct KeyCodec<qva_model::PrintKey> {
  static constexpr KeyKind kind = KeyKind::Text;
  static std::string to_key(const qva_model::PrintKey& k) { return k.to_string(); }
  static Result<qva_model::PrintKey> from_key(const std::string& k);
};

}  // namespace qv_json
