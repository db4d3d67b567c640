#pragma once
// The viewport's shader programs in GLSL 330 core: the mesh program (solid
// meshes with a headlight, wire edges, selection mask), the point sprites
// and the selection outline. Lighting is in view space; colours are linear.
namespace qv_viewport::shaders {

struct Source {
  const char* name;  // file name for validators: "<program>.<stage>.vert|frag"
  const char* text;
};

// Solid meshes: "vs_main" / "fs_main".
extern const Source kMeshVertex;
extern const Source kMeshFragment;
// Wire edges pulled towards the camera: "vs_wire" / "fs_wire".
extern const Source kWireVertex;
extern const Source kWireFragment;
// Selection mask: "vs_mask" / "fs_mask".
extern const Source kMaskVertex;
extern const Source kMaskFragment;
// Round screen-space sprites, six vertices per instance.
extern const Source kPointsVertex;
extern const Source kPointsFragment;
// Outline composited over the image from the mask.
extern const Source kFullVertex;
extern const Source kOutlineFragment;

inline constexpr const Source* kAll[] = {&kMeshVertex,   &kMeshFragment,   &kWireVertex, &kWireFragment,
                                         &kMaskVertex,   &kMaskFragment,   &kPointsVertex, &kPointsFragment,
                                         &kFullVertex,   &kOutlineFragment};

}  // namespace qv_viewport::shaders
