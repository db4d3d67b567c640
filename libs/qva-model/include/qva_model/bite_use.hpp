#pragma once
// Which bite the aligner work of a case rests on.
#include <cstdint>

#include "qv_case/case.hpp"

namespace qva_model {

// Ordered: every value after OneArch has both arches.
enum class BiteUse : uint8_t { NoArches, OneArch, BothArches, BothArchesBiteSet };

// `bite_set`: the aligner state records a bite (the flag, a report or a
// ramp); it counts only when both arch scans are there.
BiteUse bite_use(const qv_case::Case& c, bool bite_set);

}  // namespace qva_model
