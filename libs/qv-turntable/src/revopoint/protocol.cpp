/*
 * Formats the text commands for the turntable and turns the bytes it sends back into typed
 * replies. ReplyBuffer gathers incoming chunks in buf_ and cuts them at ';'; each piece passes
 * through message to parse_reply, which picks the Reply alternative, and completion_angle can then
 * read an angle out of an Ok. Outside ReplyBuffer nothing keeps state, so only the order of the
 * pushed chunks matters.
 */
#include "qv_turntable/revopoint/protocol.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"
#include "qv_json/uuid.hpp"

namespace qv_turntable::revopoint {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Rounded from the float's shortest decimal form, so -123.456 reads
// -123.456000 and not the binary neighbour -123.456001.
std::string six_decimals(float v) {
  char shortest[64];
  auto [end, ec] = std::to_chars(shortest, shortest + sizeof shortest, v);
  double d = static_cast<double>(v);
  if (ec == std::errc{}) std::from_chars(shortest, end, d);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.6f", d);
  std::string s = buf;
  if (s == "-0.000000") s.erase(0, 1);  // no sign on a value that reads as zero
  return s;
}

bool is_frame_space(uint8_t b) { return b == 0 || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

std::string_view trim_reply(std::string_view s) {
  // The length is given because the set ends in a NUL, which a plain C string conversion would
  // drop.
  constexpr std::string_view ws = std::string_view(" \t\n\r\f\v\0", 7);
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

bool name_matches(std::string_view name) { return qv_base::trim_ascii(name) == kDeviceName; }

qv_ble::SerialSpec serial_spec() {
  const auto service = *qv_json::Uuid::parse(kServiceUuid);
  const auto ch = *qv_json::Uuid::parse(kCharacteristicUuid);
  return qv_ble::SerialSpec{service, ch, ch, kWriteChunk};
}

// The value is seconds per full turn, so a faster speed gives a smaller number: 10 deg/s becomes
// 36, while 30 deg/s would be 12 and is raised to 18.
uint32_t turn_speed_value(float deg_per_s) {
  float s = 360.0f / deg_per_s;
  // Written as a negated test so that NaN lands on 18 too; converting NaN to an unsigned integer
  // is undefined.
  if (!(s >= 18.0f)) s = 18.0f;
  if (s > 90.0f) s = 90.0f;
  return static_cast<uint32_t>(std::round(s));
}

// Scales by 9, holds the result within 40 to 90 and rounds it to a multiple of 5: 7 deg/s gives
// 63, which is 12.6 fives, so 65.
uint32_t tilt_speed_value(float deg_per_s) {
  float t = 9.0f * deg_per_s;
  if (!(t >= 40.0f)) t = 40.0f;
  if (t > 90.0f) t = 90.0f;
  return static_cast<uint32_t>(std::round(t / 5.0f)) * 5;
}

namespace cmd {
std::string turn_angle(float delta_deg) { return "+CT,TURNANGLE=" + six_decimals(delta_deg) + ";"; }
std::string turn_speed(uint32_t value) { return "+CT,TURNSPEED=" + std::to_string(value) + ";"; }
std::string turn_continue(int8_t direction) { return direction >= 0 ? "+CT,TURNCONTINUE=1;" : "+CT,TURNCONTINUE=-1;"; }
std::string tilt_value(float angle_deg) { return "+CR,TILTVALUE=" + six_decimals(angle_deg) + ";"; }
std::string tilt_speed(uint32_t value) { return "+CR,TILTSPEED=" + std::to_string(value) + ";"; }
}  // namespace cmd

// Accepts a number only if it fills the whole text. The plus sign is removed here because
// from_chars rejects it, and a second sign after it is refused. Words such as "inf" still parse,
// so a result need not be finite.
std::optional<float> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  // from_chars also takes "nan(...)"; the reply grammar does not.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  float f = 0.0f;
  const char* end = body.data() + body.size();
  auto [p, ec] = std::from_chars(body.data(), end, f, std::chars_format::general);
  if (p != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: infinity for large magnitudes, zero for tiny ones.
    double d = 0.0;
    auto [q, ec2] = std::from_chars(body.data(), end, d, std::chars_format::general);
    if (q != end) return std::nullopt;
    if (ec2 == std::errc{}) return static_cast<float>(d);
    // Only values outside the double range get here, and the exponent's sign tells which way:
    // 1e400 becomes infinity, -1e-400 becomes negative zero.
    const bool tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
    const bool neg = body.front() == '-';
    if (tiny) return neg ? -0.0f : 0.0f;
    return neg ? -INFINITY : INFINITY;
  }
  if (ec != std::errc{}) return std::nullopt;
  return f;
}

// Has no failure result: text that fits no known form comes back as Other, leading plus sign
// included. One bad number spoils an entire list, so "DATA=1,,2" and "DATA=1," both end up as
// Other.
Reply parse_reply(std::string_view text) {
  const std::string_view trimmed = qv_base::trim_ascii(text);
  std::string_view r = trimmed;
  if (starts_with(r, "+")) r.remove_prefix(1);
  if (r == "OK") return Reply{Reply::Ok{}};
  if (starts_with(r, "OK,")) return Reply{Reply::Ok{std::string(qv_base::trim_ascii(r.substr(3)))}};
  if (starts_with(r, "FAIL")) return Reply{Reply::Fail{std::string(r)}};
  if (starts_with(r, "DATA=")) {
    std::string_view rest = r.substr(5);
    std::vector<float> values;
    bool ok = !rest.empty();
    while (ok) {
      const size_t comma = rest.find(',');
      const auto piece = qv_base::trim_ascii(rest.substr(0, comma));
      const auto v = parse_number(piece);
      if (!v) {
        ok = false;
        break;
      }
      values.push_back(*v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (ok) return Reply{Reply::Data{std::move(values)}};
  }
  return Reply{Reply::Other{std::string(trimmed)}};
}

// "OK,TURNANGLE=90" yields 90; a different reply or an unreadable number yields nothing.
std::optional<float> completion_angle(const Reply& reply) {
  const auto* ok = std::get_if<Reply::Ok>(&reply.v);
  if (!ok || !ok->text) return std::nullopt;
  const std::string_view t = *ok->text;
  if (t.size() < 10 || !starts_with(t, "TURNANGLE=")) return std::nullopt;
  return parse_number(qv_base::trim_ascii(t.substr(10)));
}

std::string Reply::debug() const {
  struct V {
    std::string operator()(const Ok& o) const { return o.text ? "Ok(Some(" + qv_base::quoted(*o.text) + "))" : "Ok(None)"; }
    std::string operator()(const Data& d) const {
      std::string s = "Data([";
      for (size_t i = 0; i < d.values.size(); ++i) s += (i ? ", " : "") + qv_base::num_debug(d.values[i]);
      return s + "])";
    }
    std::string operator()(const Fail& f) const { return "Fail(" + qv_base::quoted(f.text) + ")"; }
    std::string operator()(const Other& o) const { return "Other(" + qv_base::quoted(o.text) + ")"; }
  };
  return std::visit(V{}, v);
}

// A blank piece gives no reply, so ";;" adds nothing. The view points into the local text, which
// works because parse_reply copies what it keeps.
std::optional<Reply> ReplyBuffer::message(std::string_view bytes) {
  const std::string text = qv_base::utf8_lossy(bytes);
  const std::string_view t = trim_reply(text);
  if (t.empty()) return std::nullopt;
  return parse_reply(t);
}

std::optional<Reply> ReplyBuffer::flush() {
  std::string all;
  all.swap(buf_);
  return message(all);
}

std::vector<Reply> ReplyBuffer::push(std::span<const uint8_t> bytes) {
  std::vector<Reply> out;
  size_t i = 0;
  while (i < bytes.size() && is_frame_space(bytes[i])) ++i;
  // A chunk that opens with '+' starts a new reply, so an unterminated one still waiting is
  // delivered first: "+OK" followed by "+DATA=1;" gives Ok, then Data.
  if (i < bytes.size() && bytes[i] == '+')
    if (auto r = flush()) out.push_back(std::move(*r));
  buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t at;
  while ((at = buf_.find(';')) != std::string::npos) {
    if (auto r = message(std::string_view(buf_).substr(0, at))) out.push_back(std::move(*r));
    buf_.erase(0, at + 1);
  }
  // Complete replies are out by now; an unterminated rest that has grown past the limit is dropped
  // to bound memory.
  if (buf_.size() > kMaxBuffered) buf_.clear();
  return out;
}

}  // namespace qv_turntable::revopoint
