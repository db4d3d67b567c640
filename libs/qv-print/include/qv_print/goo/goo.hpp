/*
 * Holds the GOO file as plain records and the two paths between them and bytes. For writing,
 * GooWriter::create takes over the output buffer, the header and the job values, write_layer is
 * called once per layer, and finish consumes the writer to give the buffer back. For reading,
 * GooFile::parse returns a Header and its layers, whose images stay encoded until GooLayer::runs
 * is called. Failures on both paths come back as GooResult.
 */
#pragma once
// GOO (version 3) print files: a streaming writer that appends each layer as
// the slicer hands it over, and a reader that checks a whole file.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_print/goo/error.hpp"
#include "qv_print/goo/rle.hpp"
#include "qv_print/profile/profile.hpp"

namespace qv_print::goo {

// The previews, as 16-bit pixels, take 2 * (13456 + 84100) = 195112 bytes of this, which leaves
// 365 for all other header fields.
inline constexpr size_t kHeaderSize = 195477;
inline constexpr size_t kSmallPreview = 116 * 116;
inline constexpr size_t kBigPreview = 290 * 290;
// Equals the fields of LayerSettings: 2 bytes of pause_flag, 7 single floats (28), 8 motion floats
// (32) and 2 of pwm, 64 in all. A field added there no longer fits this size.
inline constexpr size_t kLayerDefSize = 64;
inline constexpr std::string_view kVersionText = "V3.0";
inline constexpr std::array<uint8_t, 8> kMagic = {0x07, 0x00, 0x00, 0x00, 0x44, 0x4C, 0x50, 0x00};
// Three zero bytes and then the eight of kMagic, so a change to one array has to be made in the
// other.
inline constexpr std::array<uint8_t, 11> kEndMarker = {0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                                                       0x00, 0x44, 0x4C, 0x50, 0x00};
// Layer records the reader reserves room for, whatever the header claims.
inline constexpr uint32_t kReserveLayers = 100000;

// The values of a plate's job that the header and the layers take.
struct JobSettings {
  std::string resin_name;
  // Micrometres, while Header::layer_mm is in millimetres: 50 here is 0.05 there.
  uint32_t layer_um = 50;
  float exposure_s = 0.0f;
  float bottom_exposure_s = 0.0f;
  uint32_t bottom_layers = 0;
  float rest_s = 0.0f;
  float volume = 0.0f;
  float weight_g = 0.0f;
  uint32_t est_time_s = 0;
  uint16_t pwm = 255;
  bool operator==(const JobSettings&) const = default;
};

struct Header {
  std::string software_name;
  std::string software_version;
  std::string file_time;
  std::string printer_name;
  std::string printer_type;
  std::string profile_name;
  uint16_t anti_alias_level = 1;
  uint16_t grey_level = 1;
  uint16_t blur_level = 0;
  // The fixed header size needs exactly kSmallPreview pixels here and kBigPreview in the next
  // field. The vector type does not enforce that, and a default Header has none.
  std::vector<uint16_t> small_preview;
  std::vector<uint16_t> big_preview;
  uint32_t layer_count = 0;
  uint16_t resolution_x = 0;
  uint16_t resolution_y = 0;
  bool mirror_x = false;
  bool mirror_y = false;
  std::array<float, 3> platform_mm{};
  float layer_mm = 0.0f;
  float exposure_s = 0.0f;
  uint8_t exposure_delay_mode = 1;
  float turn_off_s = 0.0f;
  std::array<float, 6> waits_s{};
  float bottom_exposure_s = 0.0f;
  uint32_t bottom_layers = 0;
  std::array<float, 16> motion{};
  uint16_t bottom_pwm = 0;
  uint16_t pwm = 0;
  bool advance_mode = false;
  uint32_t print_time_s = 0;
  float volume = 0.0f;
  float weight_g = 0.0f;
  float price = 0.0f;
  std::string price_unit;
  // The default puts the first layer directly behind the fixed-size header.
  uint32_t layer_offset = uint32_t(kHeaderSize);
  uint8_t grey_scale_level = 1;
  uint16_t transition_layers = 0;

  static GooResult<Header> create(const profile::PrinterProfile& p, const JobSettings& job, uint32_t layer_count,
                                  std::string_view software_version, std::string_view file_time);
  GooResult<std::vector<uint8_t>> to_bytes() const;
  static GooResult<Header> parse(std::span<const uint8_t> bytes);
  // Floats are compared exactly, without a tolerance, and a NaN in one makes a header unequal even
  // to itself.
  bool operator==(const Header&) const = default;
};

struct LayerSettings {
  uint16_t pause_flag = 0;
  float pause_z_mm = 0.0f;
  float layer_z_mm = 0.0f;
  float exposure_s = 0.0f;
  float off_s = 0.0f;
  float before_lift_s = 0.0f;
  float after_lift_s = 0.0f;
  float after_retract_s = 0.0f;
  std::array<float, 8> motion{};
  uint16_t pwm = 0;

  void write(std::vector<uint8_t>& out) const;
  bool operator==(const LayerSettings&) const = default;
};

struct GooLayer {
  LayerSettings settings;
  std::vector<uint8_t> data;  // lead byte, chunks, checksum

  // Decodes again on each call and caches nothing, so keep the result if it is needed twice.
  // Damaged data shows up here as an error value.
  GooResult<std::vector<Run>> runs() const { return rle::decode(data); }
  bool operator==(const GooLayer&) const = default;
};

struct GooFile {
  Header header;
  std::vector<GooLayer> layers;

  static GooResult<GooFile> parse(std::span<const uint8_t> bytes);
};

class GooWriter {
 public:
  // The only public way to a new writer, since the default constructor is private; a failure is
  // returned before any writer exists.
  static GooResult<GooWriter> create(std::vector<uint8_t> out, Header header, JobSettings job);
  // The next layer, bottom first.
  GooResult<void> write_layer(std::span<const Run> runs);
  // The file with its end marker.
  GooResult<std::vector<uint8_t>> finish() &&;

  const Header& header() const { return header_; }
  uint32_t layers_written() const { return written_; }

 private:
  GooWriter() = default;
  std::vector<uint8_t> out_;
  Header header_;
  JobSettings job_;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> def_;
  uint32_t written_ = 0;
};

// Appends `text` NUL-padded to `width` bytes; it must be ASCII and shorter
// than the field.
GooResult<void> put_str(std::vector<uint8_t>& out, std::string_view text, size_t width);
void put_f32s(std::vector<uint8_t>& out, std::span<const float> values);

// A bounds-checked big-endian cursor over a byte slice.
class Reader {
 public:
  // Keeps a view, not a copy: the bytes must outlive the Reader and any span taken from it. `pos`
  // is not checked here and may lie past the end.
  explicit Reader(std::span<const uint8_t> bytes, size_t pos = 0) : b_(bytes), pos_(pos) {}
  size_t pos() const { return pos_; }
  // The test comes first because the subtraction is unsigned: at position 12 of 10 bytes it would
  // wrap to a huge count instead of giving 0.
  size_t remaining() const { return pos_ <= b_.size() ? b_.size() - pos_ : 0; }
  GooResult<std::span<const uint8_t>> bytes(size_t n);
  GooResult<uint8_t> u8();
  GooResult<uint16_t> u16();
  GooResult<uint32_t> u32();
  GooResult<float> f32();
  GooResult<std::string> str(size_t width);
  GooResult<std::vector<uint16_t>> u16s(size_t n);
  template <size_t N>
  GooResult<std::array<float, N>> f32s() {
    // The lengths in use: platform_mm has 3 floats, waits_s 6, the layer motion 8 and the header
    // motion 16. Another length fails to compile until it is added here.
    static_assert(N == 3 || N == 6 || N == 8 || N == 16);
    std::array<float, N> v{};
    for (auto& x : v) {
      auto r = f32();
      // The first failed read ends the loop, and the values already read are dropped, so a caller
      // never sees a half-filled array.
      if (!r) return std::unexpected(r.error());
      x = *r;
    }
    return v;
  }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

}  // namespace qv_print::goo
