/*
 * Turns the text of a machine parameter listing into typed print settings. Parsing has two stages:
 * a line loop stores M5000 values as entries keyed by group, optional axis and letter, and then
 * the settings are looked up by key in the finished list. The first stage fails with a line
 * number, the second with a key, and both hand the error back as a value instead of throwing. The
 * JSON codec at the end carries single entries and holds the letter to the same A to Z range as
 * the line parser.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"
#include "qv_print/machine/machine.hpp"

namespace qv_print::machine {

// Gives the key in the spelling used by the listing: "I0 A1 B" with an axis, "I3 C" without. The
// error texts for missing, out-of-range and repeated values go through here, so they match what
// stands in the listing.
std::string param_key(uint32_t group, std::optional<uint32_t> axis, char letter) {
  if (axis) return fmt::format("I{} A{} {}", group, *axis, letter);
  return fmt::format("I{} {}", group, letter);
}

std::string MachineParam::key() const { return param_key(group, axis, letter); }

// A line error leaves the key empty and a parameter error leaves the line at 0, so kind has to be
// checked before either field is used, as message() and debug() do.
MachineParamsError MachineParamsError::at_line(uint32_t line, std::string text) {
  return {Kind::Line, line, {}, std::move(text)};
}
MachineParamsError MachineParamsError::param(std::string key, std::string text) {
  return {Kind::Param, 0, std::move(key), std::move(text)};
}
std::string MachineParamsError::message() const {
  if (kind == Kind::Line) return fmt::format("print-machine-params: line {}: {}", line, text);
  return fmt::format("print-machine-params: {}: {}", key, text);
}
std::string MachineParamsError::debug() const {
  if (kind == Kind::Line) return fmt::format("Line {{ line: {}, message: {} }}", line, qv_base::quoted(text));
  return fmt::format("Param {{ key: {}, message: {} }}", qv_base::quoted(key), qv_base::quoted(text));
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The words are views into s and stay valid only as long as its characters do. Runs of whitespace
// count as one gap and no word is empty, which lets parse() read the first character of a word
// without a check.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ws(s[i])) ++i;
    const size_t b = i;
    while (i < s.size() && !is_ws(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// "<prefix><u32>" with an optional "+" before the digits.
std::optional<uint32_t> prefixed_u32(std::string_view w, char prefix) {
  if (w.size() < 2 || w[0] != prefix) return std::nullopt;
  std::string_view d = w.substr(1);
  // from_chars accepts no plus sign, so it is dropped here. d has at least one character because w
  // has at least two; a bare "I+" becomes empty and is refused on the next line.
  if (d[0] == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  // The whole word must be used up: "I3x" stops at the x and is refused, as are "I-1" and
  // 4294967296, which is one above the 32-bit range.
  if (ec != std::errc{} || p != d.data() + d.size()) return std::nullopt;
  return v;
}

// The standard decimal form (optional sign, digits with an optional point,
// optional exponent); also "inf"/"nan", which the caller refuses as not
// finite.
std::optional<double> read_number(std::string_view t) {
  std::string_view d = t;
  if (!d.empty() && d[0] == '+') {
    d.remove_prefix(1);
    // Without this check "+-5" would lose its plus and then read as -5.
    if (!d.empty() && (d[0] == '-' || d[0] == '+')) return std::nullopt;
  }
  if (d.empty()) return std::nullopt;
  double v = 0.0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity, which is then refused as not finite.
    return std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc{} || p != d.data() + d.size()) return std::nullopt;
  return v;
}

// Axes are compared as optionals, so a missing axis and axis 0 are different keys: an entry "I0
// B5" does not answer a search for "I0 A0 B". At most one entry can match in a parsed list, since
// parse() refuses repeats. The pointer refers into entries, and null means not found.
const MachineParam* find(std::span<const MachineParam> entries, uint32_t group, std::optional<uint32_t> axis,
                         char letter) {
  for (const auto& e : entries)
    if (e.group == group && e.letter == letter && e.axis == axis) return &e;
  return nullptr;
}

}  // namespace

// Checks presence only. A value that also needs limits goes through within().
MachineResult<double> Typed::need(uint32_t group, std::optional<uint32_t> axis, char letter) const {
  if (const auto* e = find(entries, group, axis, letter)) return e->value;
  return std::unexpected(MachineParamsError::param(param_key(group, axis, letter), "missing"));
}

// axis0 chooses between axis 0 and no axis at all; other axes need a direct call to need(). Both
// limits are allowed values, and a missing key is passed on as the error from need().
MachineResult<double> Typed::within(uint32_t group, bool axis0, char letter, double lo, double hi) const {
  const std::optional<uint32_t> axis = axis0 ? std::optional<uint32_t>(0) : std::nullopt;
  auto v = need(group, axis, letter);
  if (!v) return v;
  // Written as a negation so that a NaN, which fails both comparisons, would count as outside.
  if (!(*v >= lo && *v <= hi))
    return std::unexpected(MachineParamsError::param(
        param_key(group, axis, letter),
        fmt::format("{} is outside {}\u2013{}", qv_base::num_plain(*v), qv_base::num_plain(lo), qv_base::num_plain(hi))));
  return v;
}

// The order of the letters decides which field of TiltSpeeds gets which value. The first missing
// letter ends the search and is the one reported; the values have no range check here.
MachineResult<TiltSpeeds> Typed::speeds(uint32_t group, std::array<char, 4> letters) const {
  std::array<double, 4> v{};
  for (size_t i = 0; i < 4; ++i) {
    auto r = need(group, std::nullopt, letters[i]);
    if (!r) return std::unexpected(r.error());
    v[i] = *r;
  }
  return TiltSpeeds{v[0], v[1], v[2], v[3]};
}

// Gathers one release mode from three groups. The two times sit in group 212 for both modes and
// differ by letter, while the layer count and speeds have groups of their own. The slow mode, for
// example, reads I201 E, I212 A and B, and I200; the fast one reads I211 E, I212 C and D, and
// I210.
MachineResult<Release> Typed::release(uint32_t speeds_group, uint32_t mode_group, char first_letter,
                                      char after_letter) const {
  Release r;
  auto n = within(mode_group, false, 'E', 0, 1000000);
  if (!n) return std::unexpected(n.error());
  // The limit of 1000000 checked above keeps this conversion within 32 bits. A fraction is cut
  // off, so 5.9 gives 5 layers.
  r.first_layers = uint32_t(std::trunc(*n));
  auto f = within(212, false, first_letter, 0, 600000);
  if (!f) return std::unexpected(f.error());
  r.first_ms = *f;
  auto a = within(212, false, after_letter, 0, 600000);
  if (!a) return std::unexpected(a.error());
  r.after_ms = *a;
  auto fs = speeds(speeds_group, {'A', 'B', 'C', 'D'});
  if (!fs) return std::unexpected(fs.error());
  r.first_speeds = *fs;
  auto as = speeds(speeds_group, {'S', 'P', 'R', 'T'});
  if (!as) return std::unexpected(as.error());
  r.after_speeds = *as;
  return r;
}

// Stops at the first error, so a result exists only when each line was understood and the required
// keys were all present. Blank and comment-only lines are skipped but still counted, which keeps
// reported line numbers equal to those in the text.
MachineResult<MachineParams> MachineParams::parse(std::string_view name, std::string_view source,
                                                  std::string_view text) {
  MachineParams out;
  out.name = std::string(name);
  out.source = std::string(source);
  uint32_t line_no = 0;
  size_t pos = 0;
  // The loop ends once pos reaches the end, so a final newline does not add an empty last line.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](std::string m) { return std::unexpected(MachineParamsError::at_line(line_no, std::move(m))); };

    std::string_view code = line, comment;
    // Everything after the first semicolon is comment, and later semicolons belong to it. The
    // comment is stored with the entry of the same line.
    if (size_t semi = line.find(';'); semi != std::string_view::npos) {
      code = line.substr(0, semi);
      comment = qv_base::trim_ascii(line.substr(semi + 1));
    }
    const auto w = words(code);
    if (w.empty()) continue;
    const std::string_view cmd = w[0];
    const auto group = w.size() >= 2 ? prefixed_u32(w[1], 'I') : std::nullopt;
    // The group is checked before the command name, so an unknown command without a group is
    // reported for its missing group.
    if (!group) return fail(fmt::format("{} needs a group I<number>", cmd));
    const std::span<const std::string_view> rest(w.data() + 2, w.size() - 2);
    if (cmd == "M5999") {
      if (*group != 0 || !rest.empty()) return fail("M5999 takes only I0");
      // This does not end the listing: lines that follow are still read and checked.
      out.saved = true;
      continue;
    }
    if (cmd != "M5000") return fail(fmt::format("{} is not a machine parameter command", cmd));
    std::optional<uint32_t> axis;
    std::string_view value_word;
    if (rest.size() == 1) {
      value_word = rest[0];
    } else if (rest.size() == 2) {
      axis = prefixed_u32(rest[0], 'A');
      if (!axis) return fail(fmt::format("{} is not an axis A<number>", rest[0]));
      value_word = rest[1];
    } else {
      return fail("M5000 needs one value after its group");
    }
    const char letter = value_word[0];
    if (letter < 'A' || letter > 'Z') return fail(fmt::format("{} does not start with a letter", value_word));
    const std::string_view num = value_word.substr(1);
    // A lone letter such as "E" leaves an empty number and fails here, as do "inf" and "nan".
    // Stored entries therefore hold finite values, which the later range checks and conversions
    // build on.
    const auto value = read_number(num);
    if (!value || !std::isfinite(*value))
      return fail(fmt::format("{}: {} is not a number", value_word, qv_base::quoted(num)));
    // A repeated key is an error instead of the last one winning: "M5000 I3 C1" followed by "M5000
    // I3 C2" fails on the second line.
    if (find(out.entries, *group, axis, letter))
      return fail(fmt::format("{} is set twice", param_key(*group, axis, letter)));
    // The number is kept both as a value and as written, so "1.50" is not shortened to 1.5 in the
    // text field. The strings are copies because the views point into the caller's text.
    out.entries.push_back(MachineParam{*group, axis, letter, *value, std::string(num), std::string(comment)});
  }

  // The lookups start only after the loop, so the order of the lines in the listing does not
  // matter.
  const Typed t{out.entries};
// Returns from parse() itself when the lookup fails and otherwise assigns the value. The do/while
// makes each use a single statement.
#define QV_TRY(dst, expr)                                   \
  do {                                                      \
    auto r_ = (expr);                                       \
    if (!r_) return std::unexpected(std::move(r_.error())); \
    dst = *r_;                                              \
  } while (0)
  double ls = 0;
  // Exact comparison works here because 0, 1 and 2 have exact double forms; 1.5 is refused, not
  // rounded.
  QV_TRY(ls, t.need(3, std::nullopt, 'C'));
  if (ls == 0.0)
    out.light_source = LightSource::MachineOnly;
  else if (ls == 1.0)
    out.light_source = LightSource::FileOnly;
  else if (ls == 2.0)
    out.light_source = LightSource::Combined;
  else
    return std::unexpected(MachineParamsError::param("I3 C", fmt::format("{} is not 0, 1 or 2", qv_base::num_plain(ls))));
  QV_TRY(out.z_travel_mm, t.within(0, true, 'B', 1, 10000));
  // Uses need(), so a finite angle of either sign is accepted; the key only has to be present.
  QV_TRY(out.tilt_angle_deg, t.need(0, 1u, 'B'));
  QV_TRY(out.tank_target_c, t.within(7, false, 'E', 0, 100));
  QV_TRY(out.preheat_target_c, t.within(7, false, 'F', 0, 100));
  QV_TRY(out.heat_cycle_limit_min, t.need(7, std::nullopt, 'P'));
  double pwm = 0;
  QV_TRY(pwm, t.within(4, false, 'C', 0, 255));
  // The range 0 to 255 is checked on the double first, then the fraction is dropped: 127.9 becomes
  // 127.
  out.light_pwm = uint16_t(std::trunc(pwm));
  QV_TRY(out.vat_max_ml, t.within(4, false, 'T', 1, 100000));
  QV_TRY(out.vat_min_level_mm, t.within(4, false, 'Y', 0, 1000));
  QV_TRY(out.vat_size_mm[0], t.within(204, false, 'S', 1, 10000));
  QV_TRY(out.vat_size_mm[1], t.within(204, false, 'P', 1, 10000));
  double est = 0;
  QV_TRY(est, t.need(4, std::nullopt, 'R'));
  out.resin_estimate = est != 0.0;
  QV_TRY(out.slow, t.release(200, 201, 'A', 'B'));
  QV_TRY(out.fast, t.release(210, 211, 'C', 'D'));
  QV_TRY(out.estimate_correction_ms, t.need(212, std::nullopt, 'E'));
  QV_TRY(out.first_layers_rest_s, t.within(202, false, 'A', 0, 3600));
#undef QV_TRY
  return out;
}

// The built-in text has to satisfy parse() in full, or the process ends here. A new required key
// in parse() must therefore also be added to that text.
MachineParams MachineParams::dental_45() {
  auto r = parse(kDental45Name, kDental45Source, dental_45_text());
  if (!r) {
    std::fprintf(stderr, "the built-in machine parameters do not parse: %s\n", r.error().message().c_str());
    std::abort();
  }
  return std::move(*r);
}

// Gives the stored value without limits, and an empty result where need() would give an error.
std::optional<double> MachineParams::get(uint32_t group, std::optional<uint32_t> axis, char letter) const {
  if (const auto* e = find(entries, group, axis, letter)) return e->value;
  return std::nullopt;
}

}  // namespace qv_print::machine

void qv_json::Codec<qv_print::machine::MachineParam>::write(Sink& s, const qv_print::machine::MachineParam& p) {
  s.begin_object();
  s.key("group", KeyKind::Field);
  s.uinteger(p.group);
  // The key is left out when there is no axis, which is why read() treats it as optional.
  if (p.axis) {
    s.key("axis", KeyKind::Field);
    s.uinteger(*p.axis);
  }
  s.key("letter", KeyKind::Field);
  // The letter is a single char with no terminator, so the view needs its length of 1 spelled out.
  s.string(std::string_view(&p.letter, 1));
  s.key("value", KeyKind::Field);
  s.number(p.value);
  s.key("text", KeyKind::Field);
  s.string(p.text);
  s.key("comment", KeyKind::Field);
  s.string(p.comment);
  s.end_object();
}

qv_json::Result<qv_print::machine::MachineParam> qv_json::Codec<qv_print::machine::MachineParam>::read(
    const Value& v) {
  using qv_print::machine::MachineParam;
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct MachineParam"));
  MachineParam p;
  // Returns the error, or nothing on success. An absent optional field leaves dst at its initial
  // value, so a missing axis stays empty. Fields are taken in a fixed order, which decides which
  // of several errors is reported.
  auto take = [&]<class T>(const char* key, T& dst, bool required) -> std::optional<JsonError> {
    auto it = v.find(key);
    if (it == v.end()) return required ? std::optional<JsonError>(missing_field(key)) : std::nullopt;
    auto r = qv_json::read<T>(*it);
    if (!r) return r.error();
    dst = std::move(*r);
    return std::nullopt;
  };
  // Read as a string first, because its length and range must be checked before it becomes a
  // single char.
  std::string letter;
  if (auto e = take("group", p.group, true)) return std::unexpected(*e);
  if (auto e = take("axis", p.axis, false)) return std::unexpected(*e);
  if (auto e = take("letter", letter, true)) return std::unexpected(*e);
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
    return std::unexpected(invalid_value(v["letter"], "a letter from A to Z"));
  p.letter = letter[0];
  if (auto e = take("value", p.value, true)) return std::unexpected(*e);
  if (auto e = take("text", p.text, true)) return std::unexpected(*e);
  if (auto e = take("comment", p.comment, true)) return std::unexpected(*e);
  return p;
}
