#pragma once
// Crown reconstruction: every requested tooth of one labelled arch closed
// into a solid tooth, in parallel on the job pool of the calling thread.
// Each tooth is computed on its own, so the teeth of a run are the same
// bits on any number of threads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/reconstruct/crowns/close.hpp"
#include "qva_algo/reconstruct/crowns/params.hpp"

namespace qva_algo::reconstruct {

using qv_case::Fdi;

struct LabelledArch {
  std::span<const geom::Vec3> vertices;
  std::span<const geom::Face> faces;
  std::span<const uint16_t> labels;      // 0 gum, else the FDI number
  std::map<Fdi, geom::Vec3> axes;        // the teeth to close, root to crown
};

struct ClosedTooth {
  std::vector<geom::Vec3> vertices;
  std::vector<geom::Face> faces;
  ClosedInfo info;
  bool operator==(const ClosedTooth&) const = default;
};

struct ReconstructError {
  enum class Kind : uint8_t { InvalidInput, NoCrown, NonFinite, Open, Tunnel, Cancelled };
  Kind kind = Kind::InvalidInput;
  std::string text;   // InvalidInput
  uint16_t tooth = 0;  // NoCrown, NonFinite, Open, Tunnel
  std::string message() const;
  bool operator==(const ReconstructError&) const = default;
};

template <class T>
using ReconstructResult = std::expected<T, ReconstructError>;
using ClosedTeeth = std::map<Fdi, ClosedTooth>;

// Called from worker threads, several at a time.
using Progress = std::function<void(size_t done, size_t total)>;
using Cancel = std::function<bool()>;

ReconstructResult<void> check(const LabelledArch& arch);
ReconstructResult<ClosedTeeth> run_with_progress(const LabelledArch& arch, const Params& params,
                                                 const Progress& progress, const Cancel& cancel);
ReconstructResult<ClosedTeeth> run(const LabelledArch& arch, const Params& params);
ReconstructResult<ClosedTooth> closed_tooth(const LabelledArch& arch, Fdi tooth, const geom::Vec3& axis,
                                            const Params& params);

// One tooth with the arch's shared edge list. `cancel`, when given, is asked
// between the closing attempts; a true answer gives Cancelled.
ReconstructResult<ClosedTooth> closed_tooth_with(const LabelledArch& arch, std::span<const geom::Edge> edges, Fdi tooth,
                                                 const geom::Vec3& axis, const Params& params,
                                                 const Cancel* cancel = nullptr);

// ---- pieces of one tooth's closing, exposed for their own checks ----------

enum class Soundness : uint8_t { Solid, Open, Tunnel };

struct Attempt {
  std::optional<size_t> crossings;  // none when a coordinate is not finite
  ClosedCrown crown;
  Soundness soundness = Soundness::Open;
};

// Vertices of other teeth within the patch box grown by 3 mm.
std::vector<geom::Vec3> neighbour_points(const LabelledArch& arch, const Patch& patch, uint16_t tooth);
// The tooth's own axis first, then up to three more, each > 4° from those before.
std::vector<geom::Vec3> closing_axes(const Patch& patch, const geom::Vec3& axis);
Attempt evaluate(ClosedCrown crown);
// The attempt chosen (index), or the error kind for none.
std::expected<size_t, ReconstructError::Kind> pick(std::span<const Attempt> attempts);

}  // namespace qva_algo::reconstruct
