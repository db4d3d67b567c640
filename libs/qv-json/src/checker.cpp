/*
 * Follows a value as it is written, producing no text, to find the first number that is not finite
 * and where it sits. Each open array or object has a frame holding the path segment of its current
 * child, so the segments joined from the outside in lead to the number. Calls must nest properly,
 * with a key before each object member. A failure is reported with its text but no path.
 */
#include <cmath>

#include "qv_json/json.hpp"

namespace qv_json {

std::string Found::message() const { return kind == Kind::NonFinite ? "non-finite number" : failure; }

std::string Found::path_text() const {
  if (path.empty()) return "(root)";
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // Bracketed segments attach without a dot: "a", "[0]", "b" become "a[0].b".
    if (i > 0 && !path[i].starts_with('[')) out += '.';
    out += path[i];
  }
  return out;
}

void Checker::value() {
  // Object members get their segment from key(), so only array elements are counted here.
  if (frames_.empty() || !frames_.back().array) return;
  Frame& f = frames_.back();
  f.seg = "[" + std::to_string(f.index++) + "]";
}

void Checker::begin_object() {
  value();
  frames_.push_back(Frame{false, 0, {}});
}
void Checker::end_object() { frames_.pop_back(); }
void Checker::begin_array() {
  value();
  frames_.push_back(Frame{true, 0, {}});
}
void Checker::end_array() { frames_.pop_back(); }

void Checker::key(std::string_view k, KeyKind kind) {
  if (frames_.empty()) return;
  switch (kind) {
    case KeyKind::Field: frames_.back().seg.assign(k); break;
    case KeyKind::Text: frames_.back().seg = "[" + qv_json::quoted(k) + "]"; break;
    case KeyKind::Number: frames_.back().seg = "[" + std::string(k) + "]"; break;
  }
}

void Checker::number(double v) {
  value();
  // Later hits are ignored, so the first path is kept.
  if (hit_ || failed() || std::isfinite(v)) return;
  Found f;
  for (const Frame& fr : frames_) f.path.push_back(fr.seg);
  hit_ = std::move(f);
}

std::optional<Found> Checker::result() const {
  // The walk stops at whichever comes first: a hit is not recorded after a
  // failure, and a failure after a hit does not replace it.
  if (hit_) return hit_;
  if (failed()) {
    Found f;
    f.kind = Found::Kind::Failure;
    f.failure = failed()->text;
    return f;
  }
  return std::nullopt;
}

}  // namespace qv_json
