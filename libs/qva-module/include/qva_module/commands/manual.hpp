#pragma once
// The registry list of the commands behind the hand tools.
#include <vector>

#include "qv_module_api/command_spec.hpp"

namespace qva_module::commands::manual {

// Brush, clean borders, renumber, missing, place and delete marks, number
// in order, clear marks, rebuild one tooth, tooth region, move a tooth.
std::vector<qv_module_api::CommandSpec> specs();

}  // namespace qva_module::commands::manual
