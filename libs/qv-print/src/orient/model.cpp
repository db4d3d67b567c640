/*
 * Finds the model file that belongs to a part in an export folder, and flags the part's fitting
 * faces by comparing the two meshes. For the file, CSV manifests are tried first and naming
 * patterns second; a candidate must resolve to a regular file inside the package before it is
 * returned. For the meshes, the distance from each face to the model is measured, a pair that
 * matches too poorly is refused, and then wall faces are decided by connected group and the rest
 * one by one. Loading the meshes is left to the caller.
 */
#include "qv_print/orient/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "qv_base/text.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_json/json.hpp"
#include "qv_print/orient/fitting.hpp"

namespace qv_print::orient::model {

using qv_mesh::Vec3f;

namespace {

bool ends_with(std::string_view s, std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; }
bool starts_with(std::string_view s, std::string_view e) { return s.substr(0, e.size()) == e; }
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A regular file that, with every link resolved, still lies inside root: a
// link in a received package must not lead preparation to a model outside.
bool file_inside(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path real = fs::canonical(p, ec);
  if (ec || !fs::is_regular_file(real, ec) || ec) return false;
  // Compares whole path components, so a root /a/pkg does not match /a/pkg2/x as a plain text
  // prefix would. The last check excludes the root itself.
  auto r = real_root.begin(), f = real.begin();
  for (; r != real_root.end(); ++r, ++f)
    if (f == real.end() || *f != *r) return false;
  return f != real.end();
}

// Whole file up to the cap; nothing for a larger or unreadable one.
std::optional<std::string> read_capped(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (ec || size > kMaxManifestBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s(static_cast<size_t>(size), '\0');
  in.read(s.data(), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size) return std::nullopt;
  // Together with the count above, this refuses a file whose length changed after its size was
  // read, so a partial text is not returned.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return s;
}

// The order is whatever the file system gives, so callers must sort or compare. An unreadable
// directory gives an empty list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path().filename().string());
  }
  return out;
}

}  // namespace

// Joins a relative path from a manifest to root by text alone, without touching the disk. Both
// slash kinds separate parts: "a\b.stl" gives root/a/b.stl, while "../b.stl", "a//b.stl" and
// "/b.stl" are refused. Links are not seen here, so the caller also needs file_inside().
std::optional<fs::path> package_path(const fs::path& root, std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return std::nullopt;
  if (rel.front() == '/' || rel.front() == '\\') return std::nullopt;
  // Refuses drive prefixes such as "C:", which on Windows could replace the root when joined.
  if (rel.size() >= 2 && rel[1] == ':') return std::nullopt;
  fs::path out = root;
  size_t i = 0;
  // The <= lets a path ending in a slash produce one last empty part, which is then refused. When
  // j is the end of rel, i passes it and the loop stops.
  while (i <= rel.size()) {
    size_t j = rel.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string_view part = rel.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out /= std::string(part);
    i = j + 1;
  }
  return out;
}

// Splits one CSV line; an empty line gives one empty field. Quotes protect commas, so "a,b",c
// gives the two fields a,b and c. Because the caller splits at newlines first, a quoted field
// cannot run over several lines.
std::vector<std::string> csv_fields(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        // Two quotes inside a quoted field stand for one; the second is skipped so that it does
        // not close the field.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          fields.back() += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Returns the model from the first row that names this shell and points to an existing file inside
// root. A row or manifest that does not qualify is passed over and the search goes on.
std::optional<fs::path> model_from_manifests(const fs::path& root, std::string_view aligner) {
  std::vector<std::string> manifests;
  for (auto& n : names_in(root))
    if (qv_base::valid_utf8(n) && ends_with(n, "_manifest_stampa.csv")) manifests.push_back(n);
  // Sorting makes the choice repeatable when several manifests list the same shell.
  std::sort(manifests.begin(), manifests.end());
  const std::string expected = "stampa_resina/" + std::string(aligner);
  for (const auto& name : manifests) {
    const auto text = read_capped(root / name);
    if (!text || text->empty() || !qv_base::valid_utf8(*text)) continue;
    std::vector<std::string_view> lines;
    std::string_view rest = *text;
    // Keeps a last line that has no newline, but adds no empty row after a final newline. There is
    // at least one line, so lines[0] below is valid.
    while (true) {
      const size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) {
        lines.push_back(rest);
        break;
      }
      lines.push_back(rest.substr(0, nl));
      rest.remove_prefix(nl + 1);
      if (rest.empty()) break;
    }
    const auto header = csv_fields(lines[0]);
    std::optional<size_t> mcol, scol;
    for (size_t i = 0; i < header.size(); ++i) {
      // The first column with the name wins if a header repeats it; column order is free.
      if (!mcol && qv_base::trim_ascii(header[i]) == "model") mcol = i;
      if (!scol && qv_base::trim_ascii(header[i]) == "shell") scol = i;
    }
    if (!mcol || !scol) continue;
    for (size_t l = 1; l < lines.size(); ++l) {
      const auto row = csv_fields(lines[l]);
      if (*mcol >= row.size()) continue;
      if (*scol >= row.size() || qv_base::trim_ascii(row[*scol]) != expected) continue;
      const auto cand = package_path(root, qv_base::trim_ascii(row[*mcol]));
      if (cand && file_inside(root, *cand)) return cand;
    }
  }
  return std::nullopt;
}

// Derives the model's name from the shell's: "x_allineatore_03.stl" leads to "x_modello_03.stl".
// With the "_passivo" ending, the highest-numbered model with the same prefix is taken instead,
// whatever the shell's own number.
std::optional<fs::path> model_from_names(const fs::path& models, std::string_view aligner) {
  std::string_view stem;
  if (ends_with(aligner, ".stl") || ends_with(aligner, ".STL")) stem = aligner.substr(0, aligner.size() - 4);
  else return std::nullopt;
  bool passive = false;
  if (stem.size() >= 8 && ends_with(stem, "_passivo")) {
    passive = true;
    // The ending must go before the number is checked, or "03_passivo" would fail the digits test.
    stem.remove_suffix(8);
  }
  const size_t at = stem.find("_allineatore_");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = stem.substr(0, at), number = stem.substr(at + 13);
  if (!all_digits(number)) return std::nullopt;
  const std::string head = std::string(prefix) + "_modello_";
  if (!passive) {
    // The digits are used as written, so shell 03 looks for model 03 and not 3.
    const fs::path cand = models / (head + std::string(number) + ".stl");
    if (file_inside(models.parent_path(), cand)) return cand;
    return std::nullopt;
  }
  std::optional<std::string> best;
  uint64_t best_n = 0;
  for (const auto& n : names_in(models)) {
    // The length test ensures that head and ".stl" do not overlap in the name; otherwise the digit
    // count below would wrap around.
    if (!qv_base::valid_utf8(n) || !starts_with(n, head) || !ends_with(n, ".stl") || n.size() < head.size() + 4)
      continue;
    std::string_view digits = std::string_view(n).substr(head.size(), n.size() - head.size() - 4);
    if (!all_digits(digits)) continue;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // Leading zeros are already gone, so more than 10 digits cannot fit in 32 bits. This also
    // keeps stoull from throwing on overflow.
    if (digits.size() > 10) continue;
    const uint64_t v = std::stoull(std::string(digits));
    if (v > 0xffffffffull) continue;
    // Comparison is by number, so 10 beats 9, which a comparison of names would reverse.
    if (!best || v > best_n) {
      best = n;
      best_n = v;
    }
  }
  if (best && file_inside(models.parent_path(), models / *best)) return models / *best;
  return std::nullopt;
}

// Reads settings.clearance_mm. A missing file, broken JSON, a wrong type or a negative value all
// give 0, so the caller cannot tell them from a real clearance of 0.
float export_clearance(const fs::path& root) {
  const auto text = read_capped(root / "manifest.json");
  if (!text) return 0.0f;
  auto doc = qv_json::parse(*text);
  if (!doc) return 0.0f;
  const auto& v = *doc;
  if (!v.is_object()) return 0.0f;
  auto s = v.find("settings");
  if (s == v.end() || !s->is_object()) return 0.0f;
  auto c = s->find("clearance_mm");
  if (c == s->end() || !c->is_number()) return 0.0f;
  const double d = c->get<double>();
  if (!std::isfinite(d) || d < 0.0) return 0.0f;
  return static_cast<float>(d);
}

// An empty result means that the part is not in the expected folder layout or that no model was
// found. The part must sit directly in "stampa_resina", with "modelli_termoformatura" beside that
// folder.
std::optional<ExportModel> export_model(const fs::path& part_file) {
  const fs::path dir = part_file.parent_path();
  if (dir.empty() || dir.filename() != "stampa_resina") return std::nullopt;
  const fs::path r = dir.parent_path();
  if (r.empty()) return std::nullopt;
  if (!is_dir(r / "modelli_termoformatura")) return std::nullopt;
  const std::string name = part_file.filename().string();
  if (!qv_base::valid_utf8(name)) return std::nullopt;
  auto m = model_from_manifests(r, name);
  if (!m) m = model_from_names(r / "modelli_termoformatura", name);
  if (!m) return std::nullopt;
  return ExportModel{*m, export_clearance(r)};
}

std::string ModelMismatch::message() const {
  return fmt::format("print-model-mismatch: {:.1f} % of the shell lies on its model, at least {:.0f} % expected "
                     "(another frame or another stage)",
                     static_cast<double>(share) * 100.0, static_cast<double>(kMinShare) * 100.0);
}

std::string ModelMismatch::debug() const { return fmt::format("ModelMismatch {{ share: {} }}", share); }

// Keeps the model faces whose bounding box meets the part's box grown by the margin. The margin of
// clearance plus 2.5 covers both searches in fitting_from_model(), which reach 2.5 and clearance +
// 0.2, so either reach must not grow without it. A clearance of 0.1 gives 2.6; a negative or NaN
// one counts as 0 here.
raycast::Bvh nearby_model(const qv_mesh::TriMesh& part, const qv_mesh::TriMesh& model, float clearance) {
  const auto box = part.aabb();
  if (!box) return {};
  const float margin = (std::isnan(clearance) || clearance < 0.0f ? 0.0f : clearance) + 2.5f;
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < model.faces.size(); ++f) {
    const auto t = model.triangle(f);
    bool meet = true;
    for (int k = 0; k < 3 && meet; ++k) {
      const float lo = std::min({t[0][k], t[1][k], t[2][k]}), hi = std::max({t[0][k], t[1][k], t[2][k]});
      meet = lo <= box->max[k] + margin && hi >= box->min[k] - margin;
    }
    if (meet) faces.push_back(f);
  }
  return raycast::Bvh::with_faces(model, faces);
}

// Flags the faces that have an opposite face at the shell's usual thickness. cen and nrm must hold
// one centroid and one unit or zero normal per face, in face order.
std::vector<bool> wall_surfaces(const qv_mesh::TriMesh& part, const raycast::Bvh& bvh, const std::vector<Vec3f>& cen,
                                const std::vector<Vec3f>& nrm) {
  const size_t F = part.faces.size();
  struct Pair {
    bool has = false;
    uint32_t face = 0;
    float t = 0.0f;
  };
  const auto pairs = qv_jobs::par_map(F, 512, [&](size_t i) {
    const Vec3f n = nrm[i];
    Pair p;
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) return p;
    const Vec3f o{cen[i][0] - 0.001f * n[0], cen[i][1] - 0.001f * n[1], cen[i][2] - 0.001f * n[2]};
    if (auto h = bvh.cast(o, {-n[0], -n[1], -n[2]}, 3.0f))
      if (qv_mesh::dot(n, nrm[h->face]) < -0.5f) p = {true, h->face, h->t};
    return p;
  });
  std::vector<float> ts;
  for (const auto& p : pairs)
    if (p.has) ts.push_back(p.t);
  std::vector<bool> wall(F, false);
  if (ts.empty()) return wall;
  std::sort(ts.begin(), ts.end());
  // The median stands for the usual thickness, so a few very thick or thin places do not shift it.
  // A median of 0.75 accepts distances from 0.45 to 1.2.
  const float med = ts[ts.size() / 2];
  const float lo = 0.6f * med, hi = 1.6f * med;
  for (size_t a = 0; a < F; ++a) {
    const Pair& p = pairs[a];
    if (!p.has || !(p.t >= lo && p.t <= hi)) continue;
    const Pair& q = pairs[p.face];
    if (!q.has) continue;
    // Checks that the pairing is mutual: the opposite face's own ray must return close to the
    // starting face. At a thickness of 0.8, the two centroids must be less than 0.6 apart.
    const Vec3f d = qv_mesh::sub(cen[q.face], cen[a]);
    if (std::sqrt(qv_mesh::dot(d, d)) < 0.75f * p.t) wall[a] = true;
  }
  return wall;
}

// Returns one flag per face, or the mismatch when too few faces lie within the clearance of the
// model. An empty part gives an empty list, which also avoids dividing by zero below.
std::expected<std::vector<bool>, ModelMismatch> fitting_from_model(const qv_mesh::TriMesh& part,
                                                                   const qv_mesh::TriMesh& model, float clearance) {
  const size_t F = part.faces.size();
  if (F == 0) return std::vector<bool>{};
  std::vector<Vec3f> cen(F), nrm(F);
  for (size_t i = 0; i < F; ++i) {
    const auto t = part.triangle(i);
    for (int k = 0; k < 3; ++k) cen[i][k] = (t[0][k] + t[1][k] + t[2][k]) / 3.0f;
    nrm[i] = qv_mesh::normalize_or_zero(part.face_normal_raw(i));
  }
  const auto near_model = nearby_model(part, model, clearance);
  const auto part_bvh = raycast::Bvh::build_all(part);
  struct Probe {
    // A face with no model within reach stays at infinity and so fails the comparison with a
    // finite clearance.
    float distance = INFINITY;
    bool facing = false;
  };
  const auto probes = qv_jobs::par_map(F, 256, [&](size_t i) {
    Probe p;
    if (auto n = near_model.nearest(cen[i], 2.5f)) p.distance = n->distance;
    const Vec3f n = nrm[i];
    if (!(n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f)) {
      const Vec3f o{cen[i][0] + 0.001f * n[0], cen[i][1] + 0.001f * n[1], cen[i][2] + 0.001f * n[2]};
      if (auto h = near_model.cast(o, n, clearance + 0.2f))
        p.facing = qv_mesh::dot(n, model.face_normal_raw(h->face)) < 0.0f;
    }
    return p;
  });
  size_t within = 0;
  for (const auto& p : probes) within += p.distance <= clearance;
  // Counts faces, not area. This is settled before the wall search, so a mismatched pair skips
  // that work.
  const float share = static_cast<float>(within) / static_cast<float>(F);
  if (share < kMinShare) return std::unexpected(ModelMismatch{share});
  const auto wall = wall_surfaces(part, part_bvh, cen, nrm);
  // The group number of each wall face, with -1 for none yet. It is set when a face is pushed, not
  // when it is popped, so no face is stacked or counted twice.
  std::vector<int64_t> comp(F, -1);
  std::vector<uint32_t> comp_faces, comp_within;
  const auto nb = fitting::edge_neighbours(part);
  std::vector<uint32_t> stack;
  for (size_t f = 0; f < F; ++f) {
    if (!wall[f] || comp[f] >= 0) continue;
    const int64_t c = static_cast<int64_t>(comp_faces.size());
    comp_faces.push_back(0);
    comp_within.push_back(0);
    comp[f] = c;
    stack.push_back(static_cast<uint32_t>(f));
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      ++comp_faces[c];
      comp_within[c] += probes[x].distance <= clearance;
      for (uint32_t y : nb[x])
        if (wall[y] && comp[y] < 0) {
          comp[y] = c;
          stack.push_back(y);
        }
    }
  }
  std::vector<bool> flags(F);
  for (size_t f = 0; f < F; ++f) {
    if (wall[f]) {
      const auto c = static_cast<size_t>(comp[f]);
      // The whole group gets one answer by strict majority: 6 of 10 faces within the clearance
      // flag it, 5 of 10 do not. Single faces that miss the model thus follow their surface.
      flags[f] = 2ull * comp_within[c] > comp_faces[c];
    } else {
      flags[f] = probes[f].distance <= clearance || probes[f].facing;
    }
  }
  return flags;
}

}  // namespace qv_print::orient::model
