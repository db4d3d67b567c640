// JSON form of the finishing report.
#include <cmath>

#include "qv_geom/finish.hpp"

namespace qv_geom::finish {

namespace {

// Every field once, in declaration order: one list for writer and reader.
template <class R, class F>
void fields(R& r, F&& f) {
  // These names are the JSON keys. As the reader skips missing keys, a renamed field would
  // silently read as 0 from reports written before.
  f("islands_removed", r.islands_removed);
  f("nonmanifold_fixed", r.nonmanifold_fixed);
  f("degenerate_removed", r.degenerate_removed);
  f("fins_removed", r.fins_removed);
  f("spikes_fixed", r.spikes_fixed);
  f("holes_filled", r.holes_filled);
  f("holes_left", r.holes_left);
  f("boundary_loops", r.boundary_loops);
  f("faces_before", r.faces_before);
  f("faces_after", r.faces_after);
  f("vertices", r.vertices);
  f("max_error_mm", r.max_error_mm);
  f("non_manifold_edges", r.non_manifold_edges);
  f("components", r.components);
  f("clean_s", r.clean_s);
  f("holes_s", r.holes_s);
  f("optimise_s", r.optimise_s);
  f("denoise_max_mm", r.denoise_max_mm);
  f("denoise_s", r.denoise_s);
}

}  // namespace

nlohmann::json to_json(const FinishReport& report) {
  nlohmann::json out = nlohmann::json::object();
  fields(report, [&](const char* name, const auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, float>) {
      // JSON has no form for infinity or NaN, so both are written as null.
      if (std::isfinite(value)) out[name] = double(value);
      else out[name] = nullptr;
    } else {
      // Counts are stored as unsigned numbers, the one kind the reader accepts for them.
      out[name] = uint64_t(value);
    }
  });
  return out;
}

// Fills a fresh report through the same field list as the writer. Keys outside the list are
// ignored, and a wrong type fails the whole read.
std::expected<FinishReport, std::string> report_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected struct FinishReport"));
  FinishReport r;
  std::string error;
  fields(r, [&](const char* name, auto& field) {
    // The list cannot be left early, so after the first error the remaining fields are passed over
    // and that error is the one returned.
    if (!error.empty()) return;
    const auto it = value.find(name);
    if (it == value.end()) return;  // missing keys keep 0
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<T, float>) {
      // Null comes back as NaN, so an infinity does not survive the round trip.
      if (it->is_null()) field = std::nanf("");
      else if (it->is_number()) field = float(it->get<double>());
      else error = std::string("field `") + name + "`: expected a number";
    } else {
      // Negative numbers and numbers with a fraction part, even 3.0, are refused.
      if (it->is_number_unsigned()) field = T(it->get<uint64_t>());
      else error = std::string("field `") + name + "`: expected an unsigned integer";
    }
  });
  if (!error.empty()) return std::unexpected(error);
  return r;
}

}  // namespace qv_geom::finish
