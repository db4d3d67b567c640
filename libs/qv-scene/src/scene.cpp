/*
 * Implements colour parsing, label colouring and the entry queries that renderers use to decide
 * whether an entry is shown and which mesh it draws.
 */
#include "qv_scene/scene.hpp"

#include <algorithm>

namespace qv_scene {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Color> Color::from_hex(std::string_view text) {
  // front() on an empty view is undefined, so this check must come first.
  if (text.empty()) return std::nullopt;
  if (text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  // Alpha starts at 1 and is overwritten only when eight digits give the loop a fourth pass.
  float ch[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < text.size() / 2; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example "4E" is 4 * 16 + 14 = 78, giving 78 / 255.
    ch[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return Color{ch[0], ch[1], ch[2], ch[3]};
}

LabelPalette LabelPalette::standard() {
  static constexpr std::string_view kHex[] = {"#4E79A7", "#F28E2B", "#59A14F", "#E15759", "#76B7B2", "#EDC948",
                                              "#B07AA1", "#FF9DA7", "#9C755F", "#BAB0AC", "#86BCB6", "#D37295"};
  LabelPalette p;
  for (std::string_view h : kHex)
    if (auto c = Color::from_hex(h)) p.colors.push_back(*c);
  p.unlabelled = Color{0.85f, 0.45f, 0.47f, 1.0f};
  return p;
}

Color LabelPalette::color_of(uint16_t label) const {
  // An empty list must leave here, or the modulo below would divide by zero.
  if (label == 0 || colors.empty()) return unlabelled;
  return colors[(label - 1u) % colors.size()];
}

bool SceneEntry::shown_with(const std::optional<std::vector<qv_case::ScanRole>>& roles) const {
  // A filter that is present but empty is not the same as no filter: it hides entries that have a
  // role.
  if (!roles || !role) return true;
  return std::ranges::find(*roles, *role) != roles->end();
}

// Callable only on an expiring entry, whose contents move into the result.
SceneEntry SceneEntry::with_mesh(MeshPtr m) && {
  mesh = std::move(m);
  return std::move(*this);
}

MeshPtr SceneEntry::resolve_mesh(const BlobLookup& lookup) const {
  const MeshItem* item = mesh_item();
  if (!item) return nullptr;
  if (mesh) return mesh;
  return lookup(item->blob);
}

}  // namespace qv_scene
