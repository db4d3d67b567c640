#pragma once
// One turntable stop fused into the live volume by the stop capture.
#include <vector>

#include "qv_scanner/reconstruct/stops.hpp"

namespace qv_scanner::session {

struct StopRecord : StopFields {
  // width x height, NaN everywhere but at the samples.
  std::vector<float> depth() const;
};

}  // namespace qv_scanner::session
