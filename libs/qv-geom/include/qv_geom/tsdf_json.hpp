#pragma once
// JSON form of CameraIntrinsics for the record kit: an object with "width",
// "height", "fx", "fy", "cx", "cy" in that order (non-finite floats are
// written as null); read from such an object in any key order, unknown keys
// skipped, or from an array of the six values.
#include "qv_geom/tsdf.hpp"
#include "qv_json/json.hpp"

namespace qv_geom::tsdf {

inline auto json_record(qv_json::Tag<CameraIntrinsics>) {
  return qv_json::record<CameraIntrinsics>(
      "CameraIntrinsics", qv_json::field("width", &CameraIntrinsics::width),
      qv_json::field("height", &CameraIntrinsics::height), qv_json::field("fx", &CameraIntrinsics::fx),
      qv_json::field("fy", &CameraIntrinsics::fy), qv_json::field("cx", &CameraIntrinsics::cx),
      qv_json::field("cy", &CameraIntrinsics::cy));
}

}  // namespace qv_geom::tsdf
