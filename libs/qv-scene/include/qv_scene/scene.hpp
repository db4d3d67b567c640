#pragma once
// The renderer-neutral scene: what a feature module wants shown, as entries
// that the workspace's GPU view and the software rasteriser both draw.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/case.hpp"
#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_scene {

using qv_case::MeshPtr;

// RGBA, each channel meant to lie in 0..1 (renderers clamp); a = 1 is opaque.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;

  // "#RRGGBB" or "#RRGGBBAA" (the "#" optional, digits of either case);
  // none for anything else. Alpha is 1 with six digits.
  static std::optional<Color> from_hex(std::string_view text);
  bool operator==(const Color&) const = default;
};

// Colours of per-vertex labels: 0 is unlabelled, label L >= 1 takes
// colors[(L - 1) mod n], so the colours repeat.
struct LabelPalette {
  std::vector<Color> colors;
  Color unlabelled;

  // Twelve colours from "#4E79A7" to "#D37295"; unlabelled is gum pink.
  static LabelPalette standard();
  Color color_of(uint16_t label) const;
  bool operator==(const LabelPalette&) const = default;
};

// How a mesh entry is coloured. Copies share the reference-counted lists.
struct Solid {
  Color color;
  bool operator==(const Solid&) const = default;
};
struct VertexColors {
  std::shared_ptr<const std::vector<Color>> colors;  // one per vertex
  bool operator==(const VertexColors&) const = default;
};
struct Labels {  // the mesh's own vertex labels
  LabelPalette palette;
  bool operator==(const Labels&) const = default;
};
struct LabelsWith {  // labels of another mesh with the same vertex count
  LabelPalette palette;
  std::shared_ptr<const std::vector<uint16_t>> labels;
  bool operator==(const LabelsWith&) const = default;
};
using MeshColoring = std::variant<Solid, VertexColors, Labels, LabelsWith>;

// The kind every module uses: a mesh of the case's blob store placed by a
// pose. `pickable` lets the workspace view select the entry; the software
// renderer ignores it.
struct MeshItem {
  MeshColoring coloring;
  qv_case::BlobRef blob;
  qv_case::Pose pose;
  bool pickable = true;
};
// Kinds that nothing creates yet; every consumer skips them.
struct PointsItem {
  std::vector<qv_mesh::Vec3f> points;
  Color color;
  float size = 1;
};
struct LinesItem {
  std::vector<std::array<qv_mesh::Vec3f, 2>> segments;
  Color color;
  float width = 1;
};
struct Label3d {
  qv_mesh::Vec3f at{};
  std::string text;
};
struct LabelsItem {
  std::vector<Label3d> labels;
};
using SceneKind = std::variant<MeshItem, PointsItem, LinesItem, LabelsItem>;

using BlobLookup = std::function<MeshPtr(const qv_case::BlobRef&)>;

struct SceneEntry {
  SceneKind kind;
  MeshPtr mesh;  // a mesh the module resolved itself; null: look the blob up
  std::optional<qv_case::Fdi> tooth;
  bool replaces_scan = false;  // stands in for the case's scan of `role`
  std::optional<qv_case::ScanRole> role;

  const MeshItem* mesh_item() const { return std::get_if<MeshItem>(&kind); }
  // True without a role filter, for entries without a role, and for entries
  // whose role is among the shown ones.
  bool shown_with(const std::optional<std::vector<qv_case::ScanRole>>& roles) const;
  SceneEntry with_mesh(MeshPtr m) &&;
  // Non-mesh kinds: none; a resolved mesh wins; else the lookup of the blob.
  MeshPtr resolve_mesh(const BlobLookup& lookup) const;
};

}  // namespace qv_scene
