/*
 * Converts aligner ids to and from text, decides which print status changes are allowed and
 * applies a mark to a batch of keys. mark_prints tests all keys through transition_allowed before
 * it writes any, so a refused batch leaves the map as it was. The JSON codecs at the end parse
 * through PrintKey::from_str and so accept the same ids.
 */
#include "qva_model/print.hpp"

#include <algorithm>
#include <cstdio>

namespace qva_model {

std::string BadPrintKey::message() const { return text + " is not an aligner id (like SUP-03 or INF-12-P)"; }

std::string PrintKey::to_string() const {
  char num[16];
  // Two digits are a minimum, not a limit: stage 3 gives "03" and stage 120 gives "120".
  std::snprintf(num, sizeof num, "%02u", static_cast<unsigned>(stage));
  std::string out = arch == qv_case::ScanRole::Upper ? "SUP-" : "INF-";
  out += num;
  if (passive) out += "-P";
  return out;
}

std::expected<PrintKey, BadPrintKey> PrintKey::from_str(std::string_view text) {
  const auto bad = [&] { return std::unexpected(BadPrintKey{std::string(text)}); };
  PrintKey k;
  if (text.starts_with("SUP-"))
    k.arch = qv_case::ScanRole::Upper;
  else if (text.starts_with("INF-"))
    k.arch = qv_case::ScanRole::Lower;
  else
    return bad();
  std::string_view num = text.substr(4);
  if (num.size() >= 2 && num.ends_with("-P")) {
    k.passive = true;
    num.remove_suffix(2);
  }
  // Reached with nothing left by "SUP-" and also by "SUP--P", once the suffix is cut.
  if (num.empty()) return bad();
  uint64_t v = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return bad();
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v stays within 32 bits before the next multiplication and the
    // 64-bit sum cannot overflow however long the text is. Leading zeros pass: "SUP-3" and
    // "SUP-003" are the same key.
    if (v > 0xFFFFFFFFull) return bad();
  }
  if (v == 0) return bad();
  k.stage = static_cast<uint32_t>(v);
  return k;
}

std::string PrintKey::debug() const {
  return "PrintKey { arch: " + std::string(qv_case::debug_name(arch)) + ", stage: " + std::to_string(stage) +
         ", passive: " + (passive ? "true" : "false") + " }";
}

// An empty from means the key has no record yet. Once Printed, a key can only go to Reprint, and
// only by the user.
bool transition_allowed(std::optional<PrintStatus> from, PrintStatus to, MarkSource by) {
  using S = PrintStatus;
  const bool printed = from == S::Printed;
  switch (to) {
    case S::Queued: return !from || from == S::Failed || from == S::Reprint;
    case S::Sent: return !printed;
    case S::Printed:
      if (by == MarkSource::User) return !printed;
      // A printer can confirm only a job that was sent, whereas the user may mark any key not yet
      // printed.
      if (by == MarkSource::Printer) return from == S::Sent;
      return false;
    case S::Failed: return from == S::Queued || from == S::Sent;
    case S::Reprint: return by == MarkSource::User && (from == S::Printed || from == S::Failed);
  }
  return false;
}

namespace {
bool blank(const std::optional<std::string>& s) {
  return !s || std::all_of(s->begin(), s->end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}
}  // namespace

std::expected<void, PrintRefused> mark_prints(PrintMap& prints, std::span<const PrintKey> keys, const PrintMark& mark) {
  for (const auto& k : keys) {
    // A key listed twice passes or fails the same way both times, since nothing is written during
    // this pass.
    const auto cur = print_status(prints, k);
    if (!transition_allowed(cur, mark.status, mark.by)) return std::unexpected(PrintRefused{k, cur, mark.status});
  }
  PrintRecord rec = mark;
  if (blank(rec.job)) rec.job.reset();
  if (blank(rec.reason)) rec.reason.reset();
  for (const auto& k : keys) prints.insert_or_assign(k, rec);
  return {};
}

std::optional<PrintStatus> print_status(const PrintMap& prints, const PrintKey& key) {
  auto it = prints.find(key);
  if (it == prints.end()) return std::nullopt;
  return it->second.status;
}

}  // namespace qva_model

namespace qv_json {

Result<qva_model::PrintKey> Codec<qva_model::PrintKey>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "an aligner id"));
  return KeyCodec<qva_model::PrintKey>::from_key(v.get_ref<const std::string&>());
}

Result<qva_model::PrintKey> KeyCodec<qva_model::PrintKey>::from_key(const std::string& k) {
  auto r = qva_model::PrintKey::from_str(k);
  if (!r) return std::unexpected(JsonError{r.error().message()});
  return *r;
}

}  // namespace qv_json
