#pragma once
// Which workflow steps of the menu are done for a case, recomputed from the
// case on every call.
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"

namespace qva_module::done {

// Upper, then lower: the arches the case holds a scan of.
std::vector<qv_case::ScanRole> arches(const qv_case::CaseState& state);

// Ids without a test (groups, tools, the leaves that are not steps) are
// never done.
bool leaf_done(const qv_case::CaseState& state, std::string_view id);

}  // namespace qva_module::done
