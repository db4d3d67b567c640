#pragma once
// Loop closure after a full turn of stops: the drift of the last stop
// against the first is measured about the table axis, spread over the
// turn's stops, the static background removed from them and the volume
// rebuilt from the stops.
#include <cstdint>
#include <optional>

#include "qv_scanner/rig/mod.hpp"
#include "qv_scanner/session/session.hpp"

namespace qv_scanner::session {

LoopClosure close_loop(Fusion& fusion, const std::optional<rig::RigGeometry>& geometry, float voxel_mm,
                       uint64_t first);

}  // namespace qv_scanner::session
