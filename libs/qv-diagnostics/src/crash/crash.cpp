/*
 * Turns crash files into diagnostic events. unreported finds the files by the number in their
 * names, Crash::parse takes the text of one apart, Crash::event derives the failing part of the
 * program from the panic location, and reported_name gives the name under which unreported no
 * longer lists the file. Reading the text and renaming the file are left to the caller, and no
 * state is kept between calls.
 */
#include "qv_diagnostics/crash/crash.hpp"

#include <algorithm>

#include "qv_base/text.hpp"
#include "qv_json/json.hpp"

namespace qv_diagnostics::crash {
namespace {

// Plain comparisons, because std::isspace is undefined for negative char values, which UTF-8 bytes
// can be.
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// N of "crash-N.log": decimal digits after an optional '+', fitting 64 bits.
std::optional<uint64_t> crash_number(std::string_view name) {
  // 10 is the length of "crash-" plus ".log"; "crash-.log" gets past this line and fails below on
  // its empty number.
  if (name.size() < 10 || !name.starts_with("crash-") || !name.ends_with(".log")) return std::nullopt;
  std::string_view n = name.substr(6, name.size() - 10);
  if (!n.empty() && n.front() == '+') n.remove_prefix(1);
  if (n.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX; the digit 6 is rejected.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<Crash> Crash::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    const bool last = nl == std::string_view::npos;
    if (last) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in between are
    // kept, as the backtrace mark needs one.
    if (!(last && line.empty() && !lines.empty())) lines.push_back(line);
    if (last) break;
    at = nl + 1;
  }
  if (lines.size() < 2) return std::nullopt;
  const std::string_view first = lines[0];
  // Both affixes are 8 bytes long. "Quorvex crashed" (15 bytes) matches both by sharing its space,
  // and without the size check the length 15 - 16 below would wrap around.
  if (first.size() < 16 || !first.starts_with("Quorvex ") || !first.ends_with(" crashed")) return std::nullopt;
  if (!lines[1].starts_with("thread: ")) return std::nullopt;
  Crash c;
  c.version = std::string(first.substr(8, first.size() - 16));
  c.thread = std::string(lines[1].substr(8));
  std::string rest;
  // Joining with '\n' alone also turns CRLF files into the form the mark below expects.
  for (size_t i = 2; i < lines.size(); ++i) {
    if (i > 2) rest += '\n';
    rest += lines[i];
  }
  const std::string mark = "\n\nbacktrace:\n";
  const size_t m = rest.find(mark);
  if (m != std::string::npos) {
    c.message = std::string(qv_base::trim_ascii(std::string_view(rest).substr(0, m)));
    c.backtrace = rest.substr(m + mark.size());
  } else {
    c.message = std::string(qv_base::trim_ascii(rest));
  }
  return c;
}

// Takes the path component after "crates", else the first one that starts with "qv" and contains
// '-': "crates/qv-scan/src/a.rs" gives "qv-scan". An unrecognised name counts as App, so a crash
// is never filed under Other.
event::Source source_of(std::string_view location) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (true) {
    const size_t s = location.find('/', at);
    pieces.push_back(location.substr(at, s == std::string_view::npos ? std::string_view::npos : s - at));
    if (s == std::string_view::npos) break;
    at = s + 1;
  }
  std::string_view name;
  for (size_t i = 0; i + 1 < pieces.size(); ++i)
    if (pieces[i] == "crates") {
      name = pieces[i + 1];
      break;
    }
  if (name.empty())
    for (auto p : pieces)
      if (p.size() >= 2 && p.starts_with("qv") && p.find('-') != std::string_view::npos) {
        name = p;
        break;
      }
  const event::Source s = event::source_from_target(name);
  return s == event::Source::Other ? event::Source::App : s;
}

event::NewEvent Crash::event(bool picked_up) const {
  std::string location;
  if (const size_t p = message.find("panicked at "); p != std::string::npos) {
    // Skips the 12 bytes of "panicked at ". Only this copy gets forward slashes, for source_of to
    // split at; the message keeps its own.
    location = message.substr(p + 12);
    std::replace(location.begin(), location.end(), '\\', '/');
  }
  const event::Source source = source_of(location);
  auto e = event::NewEvent::make(event::Kind::Crash, source, "panic", message);
  e.context = qv_json::Value{{"crashed_version", version}, {"picked_up", picked_up}, {"thread", thread}};
  // A backtrace of nothing but white space is left absent.
  if (std::any_of(backtrace.begin(), backtrace.end(), [](char ch) { return !space(ch); })) e.backtrace = backtrace;
  if (source == event::Source::Command || message.find("qva-") != std::string::npos) e.module = "aligners";
  return e;
}

// Gives the files numbered `since` or higher, in numeric order, so crash-9.log comes before
// crash-10.log. A folder that cannot be opened gives an empty list; an error midway keeps what was
// found so far.
std::vector<std::filesystem::path> unreported(const std::filesystem::path& logs, uint64_t since) {
  std::vector<std::pair<uint64_t, std::filesystem::path>> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(logs, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = qv_json::utf8_lossy(it->path().filename().string());
    if (name.ends_with(".reported.log")) continue;
    if (auto n = crash_number(name); n && *n >= since) found.emplace_back(*n, it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> out;
  for (auto& [n, p] : found) out.push_back(std::move(p));
  return out;
}

// Only computes the name: crash-5.log becomes crash-5.reported.log in the same folder. Repeated
// ".log" endings are all dropped first.
std::filesystem::path reported_name(const std::filesystem::path& path) {
  std::string name = qv_json::utf8_lossy(path.filename().string());
  while (name.ends_with(".log")) name.resize(name.size() - 4);
  return path.parent_path() / (name + ".reported.log");
}

}  // namespace qv_diagnostics::crash
