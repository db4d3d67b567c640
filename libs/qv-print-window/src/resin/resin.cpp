/*
 * Holds the resin values as JSON text and keeps them in one file of the user's config folder.
 * Reading goes from load() through from_text() to from_values(), which checks the types and stops
 * at the first wrong value. Writing goes from save() through to_text() into a temporary file that
 * is then renamed over the real one. A store without a path loads nothing, and its saves succeed
 * without writing.
 */
#include "qv_print_window/resin/resin.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_json/json.hpp"
#include "qv_ui/platform/platform.hpp"

namespace qv_print_window::resin {

namespace {

using qv_json::Value;

// The order is fixed: from_values() picks values by these positions, and the array form in
// from_text() has no names to go by.
constexpr std::array<const char*, 7> kNames = {"name",   "layer_um", "exposure_s", "bottom_exposure_s",
                                               "bottom_layers", "rest_s", "density_g_ml"};

// JSON has no notation for NaN or infinity, so those are written as null.
std::string float_text(float v) { return std::isfinite(v) ? qv_base::num_json(v) : std::string("null"); }

// 4294967295 passes and 4294967296 is refused, so the cast to uint32_t cannot wrap. A number held
// as floating point is refused even if it is whole.
std::expected<uint32_t, std::string> whole(const Value& v, const char* name) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 0xffffffffull) return uint32_t(v.get<uint64_t>());
  // Signed integers are tested apart from unsigned ones, so that a negative value is caught before
  // the cast.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 0xffffffffll)
    return uint32_t(v.get<int64_t>());
  return std::unexpected(std::string(name) + " must be a whole number from 0 to 4294967295");
}

std::expected<float, std::string> real(const Value& v, const char* name) {
  if (!v.is_number()) return std::unexpected(std::string(name) + " must be a number");
  return static_cast<float>(v.get<double>());
}

// The seven pointers must be set, as they are dereferenced without a test; from_text() fills them
// all or returns early.
std::expected<Resin, std::string> from_values(const std::array<const Value*, 7>& v) {
  Resin r;
  if (!v[0]->is_string()) return std::unexpected(std::string("name must be a text"));
  r.name = v[0]->get<std::string>();
  auto layer = whole(*v[1], kNames[1]);
  if (!layer) return std::unexpected(layer.error());
  r.layer_um = *layer;
  auto bottom = whole(*v[4], kNames[4]);
  if (!bottom) return std::unexpected(bottom.error());
  r.bottom_layers = *bottom;
  const std::pair<int, float*> floats[] = {
      {2, &r.exposure_s}, {3, &r.bottom_exposure_s}, {5, &r.rest_s}, {6, &r.density_g_ml}};
  for (const auto& [i, out] : floats) {
    auto f = real(*v[size_t(i)], kNames[size_t(i)]);
    if (!f) return std::unexpected(f.error());
    *out = *f;
  }
  return r;
}

void warn_read(const fs::path& p, const std::string& why) {
  qv_diagnostics::layer::log(spdlog::level::warn, "qv_print_ui", qv_base::utf8_lossy(p.string()) + ": " + why,
                             {{"code", "print-resin-read"}});
}

}  // namespace

qv_print::goo::JobSettings Resin::job_settings() const {
  qv_print::goo::JobSettings s;
  s.resin_name = name;
  s.layer_um = layer_um;
  s.exposure_s = exposure_s;
  s.bottom_exposure_s = bottom_exposure_s;
  s.bottom_layers = bottom_layers;
  s.rest_s = rest_s;
  // Volume, weight and time do not follow from a resin, so they start at zero here.
  s.volume = 0.0f;
  s.weight_g = 0.0f;
  s.est_time_s = 0;
  s.pwm = 255;
  return s;
}

std::string to_text(const Resin& r) {
  std::string out = "{\n";
  // dump() adds the quotes and escapes. utf8_lossy comes first because load() turns down a file
  // that is not valid UTF-8.
  out += "  \"name\": " + Value(qv_base::utf8_lossy(r.name)).dump() + ",\n";
  out += "  \"layer_um\": " + std::to_string(r.layer_um) + ",\n";
  out += "  \"exposure_s\": " + float_text(r.exposure_s) + ",\n";
  out += "  \"bottom_exposure_s\": " + float_text(r.bottom_exposure_s) + ",\n";
  out += "  \"bottom_layers\": " + std::to_string(r.bottom_layers) + ",\n";
  out += "  \"rest_s\": " + float_text(r.rest_s) + ",\n";
  out += "  \"density_g_ml\": " + float_text(r.density_g_ml) + "\n";
  out += "}";
  return out;
}

std::expected<Resin, std::string> from_text(std::string_view text) {
  auto doc = qv_json::parse(text);
  if (!doc) return std::unexpected(doc.error().text);
  const Value& v = *doc;
  // These point into doc, so doc must live until from_values() has copied the values out.
  std::array<const Value*, 7> vals{};
  if (v.is_array()) {
    // The array form must hold exactly seven values in the order of kNames. The object form may
    // have them in any order, and extra members are ignored.
    if (v.size() != 7) return std::unexpected("the array must hold the seven resin values, not " + std::to_string(v.size()));
    for (size_t i = 0; i < 7; ++i) vals[i] = &v[i];
    return from_values(vals);
  }
  if (!v.is_object()) return std::unexpected(std::string("the resin values must be an object"));
  for (size_t i = 0; i < 7; ++i) {
    auto it = v.find(kNames[i]);
    if (it == v.end()) return std::unexpected(std::string("missing member ") + kNames[i]);
    vals[i] = &*it;
  }
  return from_values(vals);
}

ResinStore ResinStore::standard() {
  qv_ui::XdgFolders xdg;
  const auto f = xdg.folders();
  // Without a config folder the store has no path, and the resin lasts only as long as the
  // program.
  if (f.config.empty()) return ResinStore();
  return ResinStore(f.config / "quorvex" / "print-resin.json");
}

std::optional<Resin> ResinStore::load() const {
  if (!path_) return std::nullopt;
  std::error_code ec;
  const bool exists = fs::exists(*path_, ec);
  // A file that does not exist is normal and gives no warning. The failures below are logged, and
  // they too give nullopt.
  if (!ec && !exists) return std::nullopt;
  std::ifstream in(*path_, std::ios::binary);
  if (ec || !in) {
    warn_read(*path_, ec ? ec.message() : std::string("cannot be opened"));
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Only a read failure on the file counts here; an empty file goes on as an empty string to
  // from_text().
  if (in.bad()) {
    warn_read(*path_, "cannot be read");
    return std::nullopt;
  }
  const std::string s = text.str();
  if (!qv_base::valid_utf8(s)) {
    warn_read(*path_, "is not UTF-8 text");
    return std::nullopt;
  }
  auto r = from_text(s);
  if (!r) {
    warn_read(*path_, r.error());
    return std::nullopt;
  }
  return *r;
}

std::expected<void, std::error_code> ResinStore::save(const Resin& r) const {
  if (!path_) return {};
  work::FileSystem& f = files();
  if (path_->has_parent_path())
    if (auto ec = f.create_directories(path_->parent_path())) return std::unexpected(ec);
  const std::string text = to_text(r);
  auto made = f.create_temporary(*path_, "");
  if (!made) return std::unexpected(made.error());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Write, sync, close and rename run in this order so that the real path gets the new text only
  // when it is complete. A failure before the rename leaves the old file in place.
  std::error_code ec = made->file->write({bytes, text.size()});
  if (!ec) ec = made->file->sync();
  // The file is closed even after a failed write or sync, and the first error is the one kept.
  if (const std::error_code closed = made->file->close(); !ec) ec = closed;
  if (!ec) ec = f.rename(made->path, *path_);
  if (ec) {
    // The temporary's name is fresh each time: one left behind would stay.
    (void)f.remove(made->path);
    return std::unexpected(ec);
  }
  return {};
}

}  // namespace qv_print_window::resin
