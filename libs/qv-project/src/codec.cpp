/*
 * Lifts stored module state to the current schema one version at a time, then decodes it, and
 * keeps one codec per module id.
 */
#include "qv_project/codec.hpp"

namespace qv_project {

// With from 1 and current 3, steps 1 and 2 edit value in place, then decode runs. A failure
// carries the version it stopped at. A from above current skips the loop, so load tests for that
// before calling.
std::expected<qv_case::ModuleState, DecodeError> ModuleCodec::decode_from(qv_json::Value value, uint32_t from) const {
  uint32_t v = from;
  while (v < current) {
    auto it = migrations.find(v);
    if (it == migrations.end() || !it->second)
      return std::unexpected(DecodeError{v, "no migration from schema version " + std::to_string(v)});
    if (auto r = (*it->second)(value); !r) return std::unexpected(DecodeError{v, std::move(r.error())});
    ++v;
  }
  if (!decode) return std::unexpected(DecodeError{v, "no decoder"});
  auto r = (*decode)(std::move(value));
  if (!r) return std::unexpected(DecodeError{v, std::move(r.error())});
  return std::move(*r);
}

std::string ModuleCodec::debug() const {
  std::string out = "ModuleCodec { current: " + std::to_string(current) + ", migrations: [";
  bool first = true;
  for (const auto& [v, step] : migrations) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(v);
  }
  return out + "], .. }";
}

void ModuleCodecs::register_codec(std::string id, ModuleCodec codec) { codecs_[std::move(id)] = std::move(codec); }

const ModuleCodec* ModuleCodecs::get(std::string_view id) const {
  auto it = codecs_.find(id);
  return it == codecs_.end() ? nullptr : &it->second;
}

}  // namespace qv_project
