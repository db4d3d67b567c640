#pragma once
// Where the full export gets its meshes: stage models, aligners, passive
// aligners, report notes and the reach of each aligner. `model`, `aligner`
// and `reach` are called from several worker threads at once; an
// implementation guards any state it changes itself.
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/export/error.hpp"
#include "qva_algo/export/params.hpp"

namespace qva_algo::export_ {

// One argument of a report note.
struct NoteArg {
  enum class Kind : uint8_t { Text, Count, Micrometres, Key };
  Kind kind = Kind::Text;
  std::string text;    // Text, Key
  uint32_t value = 0;  // Count, Micrometres

  static NoteArg of_text(std::string t) { return {Kind::Text, std::move(t), 0}; }
  static NoteArg count(uint32_t n) { return {Kind::Count, {}, n}; }
  static NoteArg micrometres(uint32_t n) { return {Kind::Micrometres, {}, n}; }
  static NoteArg key(std::string k) { return {Kind::Key, std::move(k), 0}; }
  // The argument list of a note with one text.
  static std::vector<NoteArg> text_args(std::string t) { return {of_text(std::move(t))}; }
  auto operator<=>(const NoteArg&) const = default;
};

// A remark of the report, about one model or aligner file when it has an
// arch and a stage.
struct Note {
  std::string key;
  std::vector<NoteArg> args;
  std::optional<Arch> arch;
  std::optional<uint32_t> stage;
  bool on_aligner = false;
  bool passive = false;
  auto operator<=>(const Note&) const = default;
};

// How far a printed aligner stands off the teeth; measured by a provider,
// read by the export's print check.
struct Reach {
  uint32_t n_far = 0;  // vertices beyond the reach limit
  bool operator==(const Reach&) const = default;
};

using MeshOutcome = std::expected<std::optional<qv_mesh::TriMesh>, ExportError>;

// The share of one mesh's build done so far, 0..1, told from the thread
// that builds it.
using PartProgress = std::function<void(float)>;

class MeshProvider {
 public:
  virtual ~MeshProvider() = default;
  // The printable model of the arch at the stage (0: the initial one); none
  // when there is no such model.
  virtual MeshOutcome model(Arch arch, uint32_t stage) const = 0;
  // The aligner worn at the stage.
  virtual MeshOutcome aligner(Arch arch, uint32_t stage) const = 0;
  // The same, telling how far the build has gone; a provider whose meshes
  // take long overrides these, the others tell nothing.
  virtual MeshOutcome model_told(Arch arch, uint32_t stage, const PartProgress&) const { return model(arch, stage); }
  virtual MeshOutcome aligner_told(Arch arch, uint32_t stage, const PartProgress&) const {
    return aligner(arch, stage);
  }
  // A passive aligner numbered `number` after the arch's last active stage.
  virtual MeshOutcome passive(Arch arch, uint32_t stage, uint32_t number) const = 0;
  // Every note collected while building; asked once at the end.
  virtual std::vector<Note> notes() const = 0;
  virtual std::optional<Reach> reach(Arch arch, uint32_t stage) const = 0;
  // Meshes worth building at the same time; none leaves it to the export.
  virtual std::optional<size_t> parallel_hint() const = 0;
};

// The arch scans moved to each stage as the models; no aligners. Holds a
// reference to the input and changes nothing.
class ScanProvider final : public MeshProvider {
 public:
  explicit ScanProvider(const ExportInput& input) : input_(input) {}
  MeshOutcome model(Arch arch, uint32_t stage) const override;
  MeshOutcome aligner(Arch, uint32_t) const override { return std::nullopt; }
  MeshOutcome passive(Arch, uint32_t, uint32_t) const override { return std::nullopt; }
  std::vector<Note> notes() const override { return {}; }
  std::optional<Reach> reach(Arch, uint32_t) const override { return std::nullopt; }
  std::optional<size_t> parallel_hint() const override { return std::nullopt; }

 private:
  const ExportInput& input_;
};

}  // namespace qva_algo::export_
