#pragma once
// Texts of the workspace: every "ws-" key goes through `t`, which makes sure
// the "qv-workspace" domain is registered before it asks the registry.
#include <initializer_list>
#include <string>
#include <string_view>

#include "qv_i18n/i18n.hpp"

namespace qv_workspace {

std::string t(std::string_view key);
std::string t_args(std::string_view key, std::initializer_list<qv_i18n::Arg> args);

}  // namespace qv_workspace
