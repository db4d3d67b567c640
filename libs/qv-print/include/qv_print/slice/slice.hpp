#pragma once
// Plate slicing: the meshes of a plate into one black-and-white image per
// layer, as run-length runs handed to a consumer in layer order, and the lit
// volume. Layers are sliced a batch at a time on the job pool while the
// calling thread consumes the batch before, so at most two batches exist.
#include <cstdint>
#include <functional>
#include <vector>

#include "qv_print/goo/error.hpp"
#include "qv_print/goo/rle.hpp"
#include "qv_print/profile/profile.hpp"
#include "qv_print/slice/index.hpp"
#include "qv_print/slice/section.hpp"

namespace qv_print::slice {

struct Layer {
  std::vector<goo::Run> runs;
  double area_mm2 = 0.0;
  uint64_t lit_pixels = 0;
};

struct SlicedLayer {
  std::vector<goo::Run> runs;
  double area_mm2 = 0.0;
};

// Reused buffers of one worker.
struct Scratch {
  fill::Filler filler;
  fill::RowSpans rows;
};

using Consumer = std::function<goo::GooResult<void>(uint32_t k, SlicedLayer layer)>;

// Image sides the slicer accepts; a bigger grid is refused before any
// buffer of that size is made.
inline constexpr uint32_t kMaxResolution = 1u << 18;

// Layers whose plane lies strictly below the plate's highest point.
uint32_t layer_count(MeshList meshes, uint32_t layer_um);
// Layers per batch for a pool of `threads` threads.
uint32_t batch_size(int threads);

// Checks the inputs, hands every layer to `consume` (in order 0..n-1, on the
// calling thread) and gives the lit volume in mm³; the first consumer error
// ends the slicing and is returned unchanged.
goo::GooResult<double> slice_plate(MeshList meshes, const profile::PrinterProfile& profile, uint32_t layer_um,
                                   const Consumer& consume);

class LayerSlicer {
 public:
  LayerSlicer(MeshList parts, const profile::PrinterProfile& profile, uint32_t layer_um);
  std::vector<Layer> batch(index::Sweep& sweep, uint32_t start, uint32_t end) const;
  Layer layer(Scratch& scratch, const index::Sweep& sweep, uint32_t k) const;

 private:
  MeshList parts_;
  const profile::PrinterProfile& profile_;
  double pitch_x_um_;
  uint32_t width_px_;
  double pitch_y_um_;
  uint32_t height_px_;
  uint32_t layer_um_;
};

}  // namespace qv_print::slice
