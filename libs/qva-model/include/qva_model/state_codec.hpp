#pragma once
// How a project reads the module state "aligners": schema version 3, one
// upgrade step for each of the versions 0, 1 and 2, then the state reader.
#include "qv_project/codec.hpp"

namespace qva_model {

qv_project::ModuleCodec aligners_codec();
// Registers aligners_codec() under the module id "aligners".
void register_aligners_codec(qv_project::ModuleCodecs& codecs);

}  // namespace qva_model
