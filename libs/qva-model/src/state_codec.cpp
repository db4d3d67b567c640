/*
 * Builds the typed codec for AlignersState, with one migration for each schema version below the
 * current one, and registers it under the aligners module id.
 */
#include "qva_model/state_codec.hpp"

#include "qva_model/state.hpp"

namespace qva_model {

qv_project::ModuleCodec aligners_codec() {
  auto codec = qv_project::ModuleCodec::typed<AlignersState>(kAlignersSchemaVersion);
  for (uint32_t from = 0; from < kAlignersSchemaVersion; ++from)
    codec.migrations.emplace(from, std::make_shared<const qv_project::MigrateFn>(
                                       [from](qv_json::Value& doc) -> std::expected<void, std::string> {
                                         // The document is moved into migrate and refilled only on
                                         // success, so its content cannot be relied on after an
                                         // error.
                                         auto r = migrate(std::move(doc), from);
                                         if (!r) return std::unexpected(r.error().message());
                                         doc = std::move(*r);
                                         return {};
                                       }));
  return codec;
}

void register_aligners_codec(qv_project::ModuleCodecs& codecs) {
  codecs.register_codec(std::string(kAlignersModuleId), aligners_codec());
}

}  // namespace qva_model
