/*
 * Turns calibration files in several forms into pinhole intrinsics on an 800x600 grid plus a depth
 * scale. load_calibration finds and reads the user's file, and parse_calibration picks a text
 * parser by content; parse_pl_bin handles the binary form separately. Each parser only collects
 * the values it finds in a CalibrationKeys, and its apply method fills the gaps from estimate,
 * rescales and validates, so those rules live in one place. Bad input comes back as an
 * InvalidParams error, while having no file at all yields the estimate.
 */
#include "qv_scanner/revopoint_usb/calib.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <system_error>
#include <vector>

#include "qv_base/file.hpp"
#include "qv_base/text.hpp"
#include "qv_json/json.hpp"

namespace qv_scanner::revopoint_usb {

namespace fs = std::filesystem;

namespace {
constexpr size_t kCalibFileBudget = 1 << 20;  // calibration files are a few hundred bytes

ScanError invalid(std::string text) { return ScanError::of(ScanErrorKind::InvalidParams, std::move(text)); }

// Removes any run of either quote from each end without pairing them, so both "fx" and 'fx' become
// fx.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

template <class F>
std::optional<F> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // std::from_chars does not accept a leading plus sign.
  if (s.front() == '+') s.remove_prefix(1);
  F v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "1190mm" is refused. "inf" and "nan" do parse here and are
  // turned down later by CalibrationKeys::apply.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
// Accepts plain decimal digits with an optional plus: "+800" gives 800, while "-1", "800.0" and
// values above 4294967295 give nothing.
std::optional<uint32_t> parse_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The returned views point into t, which must outlive them. Handles both LF and CRLF endings.
std::vector<std::string_view> split_lines(std::string_view t) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The <= keeps the empty piece after a final newline: "a\n" gives "a" and "", and empty text
  // gives one empty line.
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    std::string_view line = t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Unknown keys are ignored, and a null counts as absent. A known key of the wrong type is an
// error, so a typing mistake does not silently fall back to the estimate.
ScanResult<ScannerCalibration> parse_json_form(std::string_view text) {
  auto doc = qv_json::parse(text);
  if (!doc) return std::unexpected(invalid(doc.error().message()));
  if (!doc->is_object()) return std::unexpected(invalid("invalid type: expected a calibration object"));
  CalibrationKeys k;
  auto num = [&](const char* name, std::optional<float>& out) -> ScanResult<void> {
    auto it = doc->find(name);
    if (it == doc->end() || it->is_null()) return {};
    if (!it->is_number()) return std::unexpected(invalid(fmt::format("invalid type for `{}`, expected a number", name)));
    out = it->get<float>();
    return {};
  };
  auto count = [&](const char* name, std::optional<uint32_t>& out) -> ScanResult<void> {
    auto it = doc->find(name);
    if (it == doc->end() || it->is_null()) return {};
    // Negative and fractional numbers, including 800.0, are not unsigned integers in the parser's
    // eyes and are refused, as are values that would be cut off in 32 bits.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) {
      return std::unexpected(invalid(fmt::format("invalid type for `{}`, expected a u32", name)));
    }
    out = static_cast<uint32_t>(it->get<uint64_t>());
    return {};
  };
  // All seven lookups run before the loop starts; the first failure in this order is the one
  // reported.
  for (auto r : {num("fx", k.fx), num("fy", k.fy), num("cx", k.cx), num("cy", k.cy), num("depth_scale", k.depth_scale),
                 count("width", k.width), count("height", k.height)}) {
    if (!r) return std::unexpected(r.error());
  }
  return k.apply();
}

// Reads a flat "key: value" subset of YAML. Unknown keys and lines without a colon are skipped,
// and a repeated key takes its last value.
ScanResult<ScannerCalibration> parse_key_value(std::string_view text) {
  CalibrationKeys k;
  const auto lines = split_lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // The comment is cut before anything else, so "fx: 1190 # left" yields 1190.
    if (auto h = line.find('#'); h != std::string_view::npos) line = line.substr(0, h);
    line = qv_base::trim_ascii(line);
    if (line.empty() || line.starts_with("%") || line.starts_with("---")) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Quotes are stripped from the key only: "fx": 1190 is read, while a quoted number fails in
    // parse_float.
    const std::string_view key = trim_quotes(qv_base::trim_ascii(line.substr(0, colon)));
    const std::string_view value = qv_base::trim_ascii(line.substr(colon + 1));
    // Points at the field to fill, or is null when the key is not one of the float values.
    std::optional<float>* f = key == "fx"            ? &k.fx
                              : key == "fy"          ? &k.fy
                              : key == "cx"          ? &k.cx
                              : key == "cy"          ? &k.cy
                              : key == "depth_scale" ? &k.depth_scale
                                                     : nullptr;
    if (f) {
      auto v = parse_float<float>(value);
      if (!v) return std::unexpected(invalid(fmt::format("line {}: `{}` is not a number", n + 1, key)));
      *f = *v;
    } else if (key == "width" || key == "height") {
      auto v = parse_count(value);
      if (!v) return std::unexpected(invalid(fmt::format("line {}: `{}` is not a pixel count", n + 1, key)));
      (key == "width" ? k.width : k.height) = *v;
    }
  }
  return k.apply();
}
}  // namespace

std::string_view CalibrationSource::word() const {
  switch (kind) {
    case Kind::Estimate:
      return "estimate";
    case Kind::User:
      return "user";
    case Kind::Factory:
      return "factory";
    case Kind::FactoryCached:
      return "factory-cached";
  }
  // Reached only if kind holds a value outside the enumeration.
  return "estimate";
}

// Serves both as the result when no file exists and as the base that CalibrationKeys::apply
// overwrites. The centre 399.5, 299.5 is the middle of 800x600 with pixel centres at whole
// numbers: (800 - 1) / 2 and (600 - 1) / 2.
ScannerCalibration estimate() {
  ScannerCalibration c;
  c.intrinsics = CameraIntrinsics{800, 600, 1190.0f, 1190.0f, 399.5f, 299.5f};
  c.depth_scale = 0.005f;
  return c;
}

ScanResult<ScannerCalibration> CalibrationKeys::apply() const {
  // A size alone calibrates nothing, so width and height do not count as keys here.
  if (!fx && !fy && !cx && !cy && !depth_scale) return std::unexpected(invalid("no calibration key (fx, fy, cx, cy, depth_scale)"));
  const uint32_t w = width.value_or(800), h = height.value_or(600);
  if (w == 0 || h == 0) return std::unexpected(invalid("width and height must be > 0"));
  // width and height give the grid that the file's values refer to, and the result is always on
  // 800x600. With a width of 1600, sx is 0.5 and an fx of 2380 becomes 1190. Values taken from the
  // estimate are already on that grid and are not scaled.
  const float sx = 800.0f / static_cast<float>(w), sy = 600.0f / static_cast<float>(h);
  ScannerCalibration c = estimate();
  if (fx) c.intrinsics.fx = *fx * sx;
  if (fy) c.intrinsics.fy = *fy * sy;
  // Pixel centres sit at whole numbers, so the image edge is at -0.5 and the shift makes scaling
  // start from that edge. For a width of 1600, cx 799.5 gives 800 * 0.5 - 0.5 = 399.5, still the
  // centre.
  if (cx) c.intrinsics.cx = (*cx + 0.5f) * sx - 0.5f;
  if (cy) c.intrinsics.cy = (*cy + 0.5f) * sy - 0.5f;
  if (depth_scale) c.depth_scale = *depth_scale;
  const auto& i = c.intrinsics;
  // Checked after scaling so that an overflow to infinity is caught too. The negated form also
  // refuses NaN.
  if (!(std::isfinite(i.fx) && i.fx > 0 && std::isfinite(i.fy) && i.fy > 0 && std::isfinite(c.depth_scale) &&
        c.depth_scale > 0 && std::isfinite(i.cx) && std::isfinite(i.cy))) {
    return std::unexpected(invalid("fx, fy and depth_scale must be > 0, cx and cy finite"));
  }
  return c;
}

ScanResult<ScannerCalibration> parse_calibration(std::string_view text) {
  // The matrix tag is tested first because parse_key_value cannot read matrices. Whatever is
  // neither that form nor starts with a brace is taken as key-value text.
  if (text.find("!!opencv-matrix") != std::string_view::npos) return parse_camparam(text);
  if (qv_base::trim_ascii(text).starts_with("{")) return parse_json_form(text);
  return parse_key_value(text);
}

// Takes width and height from top-level keys and the intrinsics from the 3x4 matrix `pL`. The
// depth scale is not read from this form, so the estimate's value stays.
ScanResult<ScannerCalibration> parse_camparam(std::string_view text) {
  const auto lines = split_lines(text);
  CalibrationKeys k;
  // "key" at column 0, optional whitespace, ":"; returns the rest after the colon.
  auto keyed = [](std::string_view line, std::string_view key) -> std::optional<std::string_view> {
    if (!line.starts_with(key)) return std::nullopt;
    std::string_view rest = line.substr(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Requiring the colon right after the key keeps longer names from matching: "width2: 5" is not
    // "width".
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    return rest.substr(1);
  };
  // The first match for each key wins, and a missing one is left for apply to default.
  for (const char* key : {"width", "height"}) {
    for (auto line : lines) {
      if (auto rest = keyed(line, key)) {
        auto v = parse_count(trim_quotes(qv_base::trim_ascii(*rest)));
        if (!v) return std::unexpected(invalid(fmt::format("camparam `{}` is not a pixel count", key)));
        (std::string_view(key) == "width" ? k.width : k.height) = *v;
        break;
      }
    }
  }
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto rest = keyed(lines[i], "pL"); rest && rest->find("!!opencv-matrix") != std::string_view::npos) {
      at = i;
      break;
    }
  }
  if (at == lines.size()) return std::unexpected(invalid("camparam has no `pL`"));
  std::optional<uint32_t> rows, cols;
  std::optional<std::string> data;
  // Walks the indented block under `pL`. Once data has begun, lines are appended until one
  // contains the closing bracket, even if they are blank or not indented; this is why that test
  // comes before the indentation test.
  for (size_t i = at + 1; i < lines.size(); ++i) {
    const std::string_view raw = lines[i];
    const std::string_view line = qv_base::trim_ascii(raw);
    if (data && data->find(']') != std::string::npos) break;
    if (data) {
      *data += ' ';
      *data += line;
      continue;
    }
    if (line.empty()) continue;
    // A line at column 0 starts the next top-level key, so the matrix ends here. raw cannot be
    // empty, since its trimmed form is not.
    if (raw.front() != ' ' && raw.front() != '\t') break;
    if (line.starts_with("rows:")) rows = parse_count(qv_base::trim_ascii(line.substr(5)));
    else if (line.starts_with("cols:")) cols = parse_count(qv_base::trim_ascii(line.substr(5)));
    else if (line.starts_with("data:")) data = std::string(qv_base::trim_ascii(line.substr(5)));
  }
  auto fail = [](std::string_view reason) { return std::unexpected(invalid(fmt::format("matrix `pL`: {}", reason))); };
  if (!rows || !cols) return fail("no rows/cols");
  if (!data) return fail("no data");
  const size_t close = data->find(']');
  if (!data->starts_with("[") || close == std::string::npos) return fail("data is not a [list]");
  std::vector<double> values;
  // For "[1, 2, 3]" close is 8, and seven characters from index 1 give "1, 2, 3". The opening
  // bracket check above guarantees close >= 1.
  std::string_view list = std::string_view(*data).substr(1, close - 1);
  while (true) {
    const size_t comma = list.find(',');
    // Without a comma the substring runs to the end, which gives the last value. An empty item, as
    // in "[]" or after a trailing comma, is not a number and fails.
    auto v = parse_float<double>(qv_base::trim_ascii(list.substr(0, comma)));
    if (!v) return fail("not a number");
    values.push_back(*v);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // Multiplied in 64 bits so that large rows and cols cannot wrap round to the real count.
  if (values.size() != static_cast<uint64_t>(*rows) * *cols) return fail("wrong number of values");
  if (*rows != 3 || *cols != 4) return std::unexpected(invalid("camparam `pL` is not 3x4"));
  // Values run by rows of four, so the second row starts at index 4 and fy and cy are at 5 and 6.
  k.fx = static_cast<float>(values[0]);
  k.cx = static_cast<float>(values[2]);
  k.fy = static_cast<float>(values[5]);
  k.cy = static_cast<float>(values[6]);
  return k.apply();
}

// Expects ten little-endian floats. The first is neither used nor checked, and the other nine are
// a 3x3 matrix by rows. No size is given, so apply takes the values as already on 800x600 and
// keeps the estimated depth scale.
ScanResult<ScannerCalibration> parse_pl_bin(std::span<const uint8_t> bytes) {
  const auto bad = [] { return std::unexpected(invalid("Pl.bin is not 40 bytes of a 3x3 pinhole")); };
  if (bytes.size() != 40) return bad();
  float f[10];
  for (int i = 0; i < 10; ++i) {
    // Built from single bytes so that the result does not depend on the host's byte order or on
    // alignment.
    uint32_t u = static_cast<uint32_t>(bytes[4 * i]) | (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
                 (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) | (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    std::memcpy(&f[i], &u, 4);
  }
  // These entries are fixed in a pinhole matrix without skew. Testing them exactly refuses 40-byte
  // files that hold something else.
  if (f[2] != 0.0f || f[4] != 0.0f || f[7] != 0.0f || f[8] != 0.0f || f[9] != 1.0f) return bad();
  CalibrationKeys k;
  k.fx = f[1];
  k.cx = f[3];
  k.fy = f[5];
  k.cy = f[6];
  return k.apply();
}

// The first absolute path among the three variables decides the folder, whether or not it exists;
// load_calibration checks for the files.
std::optional<fs::path> default_calib_dir() {
  auto abs_env = [](const char* name) -> std::optional<fs::path> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
  };
  if (auto a = abs_env("APPDATA")) return *a / "quorvex" / "revopoint-usb";
  if (auto x = abs_env("XDG_DATA_HOME")) return *x / "quorvex" / "revopoint-usb";
  if (auto h = abs_env("HOME")) return *h / ".local" / "share" / "quorvex" / "revopoint-usb";
  return std::nullopt;
}

// Returns nothing on failure and puts the reason in error, which may be null if the caller does
// not need it.
std::optional<std::string> read_small_file(const fs::path& p, size_t budget, std::string* error) {
  auto s = qv_base::read_regular_file(p, budget);
  if (!s) {
    if (error)
      *error = s.error() == qv_base::FileErrc::TooLarge ? fmt::format("larger than {} bytes", budget) : s.error().message();
    return std::nullopt;
  }
  return std::move(*s);
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    // Number of continuation bytes that the lead byte announces; 4 marks a byte that cannot start
    // a character. For 0xC3 0xA9 it is 1, and the loop moves on by two bytes.
    const size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // The remaining length is tested before the bytes are read, so a sequence cut off at the end
    // of the text is refused without reading past it.
    if (n == 4 || n > s.size() - i - 1) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// A file that is found but cannot be read or parsed is an error and never falls back to the
// estimate, so a broken calibration does not go unnoticed.
ScanResult<ScannerCalibration> load_calibration() {
  fs::path file;
  const char* env = std::getenv("QV_REVOPOINT_CALIB");
  std::error_code ec;
  // The variable overrides the default folder completely: if its path is not a file the call fails
  // without looking there.
  if (env && *env) {
    file = env;
    if (!fs::is_regular_file(file, ec)) {
      return std::unexpected(invalid(fmt::format("QV_REVOPOINT_CALIB: {} is not a file", file.string())));
    }
  } else if (auto dir = default_calib_dir()) {
    // calib.yaml wins when both exist. The name does not select the parser, since
    // parse_calibration goes by content.
    for (const char* name : {"calib.yaml", "calib.json"}) {
      if (fs::is_regular_file(*dir / name, ec)) {
        file = *dir / name;
        break;
      }
    }
  }
  if (file.empty()) return estimate();
  std::string err;
  auto text = read_small_file(file, kCalibFileBudget, &err);
  // Checked before parsing; clearing text sends this case through the same error return as a
  // failed read.
  if (text && !is_utf8(*text)) {
    text.reset();
    err = "stream did not contain valid UTF-8";
  }
  if (!text) {
    return std::unexpected(invalid(fmt::format("calibration file {}: {}", file.string(), invalid(err).message())));
  }
  auto c = parse_calibration(*text);
  if (!c) return std::unexpected(invalid(fmt::format("calibration file {}: {}", file.string(), c.error().message())));
  // Records that the values came from the user's file and which one, since the parsers do not know
  // the path.
  c->source = CalibrationSource{CalibrationSource::Kind::User, file};
  return c;
}

}  // namespace qv_scanner::revopoint_usb
