#pragma once
// The codec of the module data "aligners": the treatment state's own codec
// (schema 3, steps from versions 0, 1 and 2), as the hosts register it.
#include "qv_project/codec.hpp"

namespace qva_module::codec {

// A new codec on every call.
qv_project::ModuleCodec codec();

}  // namespace qva_module::codec
