/*
 * Finds the bases of one arch and key, in stage order or nearest to a stage, and hashes the state
 * JSON with the scans into a hex key. The pointers handed out refer to elements of bases, so they
 * last only as long as those elements stay in place.
 */
#include "qva_model/aligner_view.hpp"

#include <algorithm>
#include <tuple>

namespace qva_model {

std::vector<const AlignerBase*> AlignerView::current(qv_case::ScanRole arch, std::string_view key) const {
  std::vector<const AlignerBase*> out;
  for (const auto& b : bases)
    if (b.arch == arch && b.key == key) out.push_back(&b);
  std::stable_sort(out.begin(), out.end(), [](const AlignerBase* a, const AlignerBase* b) {
    return std::make_tuple(a->stage, !a->exact) < std::make_tuple(b->stage, !b->exact);
  });
  return out;
}

const AlignerBase* AlignerView::nearest(qv_case::ScanRole arch, std::string_view key, uint32_t stage) const {
  const AlignerBase* best = nullptr;
  auto rank = [stage](const AlignerBase* b) {
    // Subtracts the smaller from the larger, as unsigned values would wrap. On equal distance the
    // lower stage wins, then an exact base: asked for 5 with bases at 4 and 6, the result is 4.
    const uint32_t d = b->stage > stage ? b->stage - stage : stage - b->stage;
    return std::make_tuple(d, b->stage, !b->exact);
  };
  for (const AlignerBase* b : current(arch, key))
    if (!best || rank(b) < rank(best)) best = b;
  return best;
}

// Resets the settings that must not influence the key. Starting from a full copy means a new
// setting does influence it until it is reset here.
Settings view_key_settings(const Settings& s) {
  Settings out = s;
  out.find_teeth = {};
  out.staging = {};
  out.study_base = {};
  out.setup = {};
  out.segmentation = {};
  out.start_date.reset();
  out.wear_hours = 0.0;
  out.interval_days = 0;
  out.interval_policy = IntervalPolicy::Fixed;
  return out;
}

bool view_key_keeps_bite(const qv_case::Case& c) {
  const bool upper = c.scan(qv_case::ScanRole::Upper) != nullptr;
  const bool lower = c.scan(qv_case::ScanRole::Lower) != nullptr;
  return upper == lower;
}

std::string view_key(std::string_view state_compact_json, std::span<const qv_case::Scan> scans) {
  qv_json::TextSink sink;
  sink.begin_array();
  for (const auto& s : scans) {
    sink.begin_array();
    qv_json::write(sink, s.role);
    qv_json::write(sink, s.mesh);
    qv_json::write(sink, s.import_xform);
    sink.end_array();
  }
  sink.end_array();
  std::string text;
  if (!sink.failed()) {
    // Joins the parts as [state,[[role,mesh,import_xform],...]]. The state text goes in verbatim,
    // so different formatting or scan order gives a different key.
    text = "[";
    text += state_compact_json;
    text += ",";
    text += sink.take();
    text += "]";
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return qv_case::BlobRef::of_bytes(std::span<const uint8_t>(bytes, text.size())).to_hex();
}

}  // namespace qva_model
