/*
 * Exposes the model library's state codec as this module's own codec.
 */
#include "qva_module/codec/codec.hpp"

#include "qva_model/state_codec.hpp"

namespace qva_module::codec {

qv_project::ModuleCodec codec() { return qva_model::aligners_codec(); }

}  // namespace qva_module::codec
