/*
 * Writes and reads a layered print file: a fixed-size big-endian header, then per layer a settings
 * block, a delimiter, a byte count, run-length image data and another delimiter, and last an end
 * marker. Writing goes from Header::create through GooWriter::create and one write_layer call per
 * layer, bottom first, to finish. GooFile::parse walks the same layout with a Reader and stops at
 * the first failure. The byte layout is defined by the order of the put and read calls, so
 * to_bytes and Header::parse must change together, and so must LayerSettings::write and
 * read_settings.
 */
#include <bit>
#include <cstring>

#include "qv_base/text.hpp"
#include "qv_print/goo/goo.hpp"

namespace qv_print::goo {

namespace {

constexpr std::string_view kTextError = "string too long or not ASCII";

void put_u8(std::vector<uint8_t>& o, uint8_t v) { o.push_back(v); }
// High byte first, as Reader::u16 expects: 0x1234 goes out as 12 34.
void put_u16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}
void put_u32(std::vector<uint8_t>& o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}
// Writes the float's bit pattern as a big-endian word, so 1.0f (0x3F800000) goes out as 3F 80 00
// 00.
void put_f32(std::vector<uint8_t>& o, float v) { put_u32(o, std::bit_cast<uint32_t>(v)); }
void put_delim(std::vector<uint8_t>& o) {
  o.push_back(0x0D);
  o.push_back(0x0A);
}

}  // namespace

// Writes a fixed-width field padded with zeros. The text must be shorter than width so that at
// least one zero ends it: with width 8, "EUR" gives 3 characters and 5 zeros, while 8 characters
// are refused. Both checks come before the first insert, so a failure leaves out unchanged.
GooResult<void> put_str(std::vector<uint8_t>& out, std::string_view text, size_t width) {
  if (text.size() >= width) return std::unexpected(GooError::field(std::string(kTextError)));
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(GooError::field(std::string(kTextError)));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), width - text.size(), 0);
  return {};
}

void put_f32s(std::vector<uint8_t>& out, std::span<const float> values) {
  for (float v : values) put_f32(out, v);
}

// Fields not set here, such as motion and anti_alias_level, keep their declared defaults. Text
// length and ASCII are not checked until to_bytes passes the strings to put_str.
GooResult<Header> Header::create(const profile::PrinterProfile& p, const JobSettings& job, uint32_t layer_count,
                                 std::string_view software_version, std::string_view file_time) {
  // The file stores the resolution in 16 bits; without this test the casts below would turn 65536
  // into 0.
  if (p.resolution_x > 65535 || p.resolution_y > 65535) return std::unexpected(GooError::field("resolution"));
  Header h;
  h.software_name = "Quorvex";
  h.software_version = std::string(software_version);
  h.file_time = std::string(file_time);
  h.printer_name = p.machine_name;
  h.printer_type = "DLP";
  h.profile_name = job.resin_name;
  h.small_preview.assign(kSmallPreview, 0);
  h.big_preview.assign(kBigPreview, 0);
  h.layer_count = layer_count;
  h.resolution_x = uint16_t(p.resolution_x);
  h.resolution_y = uint16_t(p.resolution_y);
  h.mirror_x = p.mirror_x;
  h.mirror_y = p.mirror_y;
  h.platform_mm = p.build_mm;
  // Micrometres to millimetres: 50 becomes 0.05.
  h.layer_mm = float(job.layer_um) / 1000.0f;
  h.exposure_s = job.exposure_s;
  h.exposure_delay_mode = 1;
  h.turn_off_s = 0.0f;
  h.waits_s = {0.0f, 0.0f, job.rest_s, 0.0f, 0.0f, job.rest_s};
  h.bottom_exposure_s = job.bottom_exposure_s;
  h.bottom_layers = job.bottom_layers;
  h.bottom_pwm = job.pwm;
  h.pwm = job.pwm;
  h.advance_mode = false;
  h.print_time_s = job.est_time_s;
  h.volume = job.volume;
  h.weight_g = job.weight_g;
  h.price = 0.0f;
  h.price_unit = "EUR";
  // GooWriter appends the layers directly behind the header, so its size is also the offset at
  // which GooFile::parse starts reading them.
  h.layer_offset = uint32_t(kHeaderSize);
  h.grey_scale_level = 1;
  h.transition_layers = 0;
  return h;
}

GooResult<std::vector<uint8_t>> Header::to_bytes() const {
  // Fields are located by order alone, so a preview of another size would shift everything behind
  // it.
  if (small_preview.size() != kSmallPreview || big_preview.size() != kBigPreview)
    return std::unexpected(GooError::field("preview size"));
  std::vector<uint8_t> o;
  o.reserve(kHeaderSize);
  o.insert(o.end(), kVersionText.begin(), kVersionText.end());
  o.insert(o.end(), kMagic.begin(), kMagic.end());
  const std::pair<const std::string*, size_t> texts[] = {{&software_name, 32}, {&software_version, 24},
                                                         {&file_time, 24},     {&printer_name, 32},
                                                         {&printer_type, 32},  {&profile_name, 32}};
  for (auto [t, w] : texts)
    if (auto r = put_str(o, *t, w); !r) return std::unexpected(r.error());
  put_u16(o, anti_alias_level);
  put_u16(o, grey_level);
  put_u16(o, blur_level);
  for (uint16_t v : small_preview) put_u16(o, v);
  put_delim(o);
  for (uint16_t v : big_preview) put_u16(o, v);
  put_delim(o);
  put_u32(o, layer_count);
  put_u16(o, resolution_x);
  put_u16(o, resolution_y);
  put_u8(o, mirror_x ? 1 : 0);
  put_u8(o, mirror_y ? 1 : 0);
  put_f32s(o, platform_mm);
  put_f32(o, layer_mm);
  put_f32(o, exposure_s);
  put_u8(o, exposure_delay_mode);
  put_f32(o, turn_off_s);
  put_f32s(o, waits_s);
  put_f32(o, bottom_exposure_s);
  put_u32(o, bottom_layers);
  put_f32s(o, motion);
  put_u16(o, bottom_pwm);
  put_u16(o, pwm);
  put_u8(o, advance_mode ? 1 : 0);
  put_u32(o, print_time_s);
  put_f32(o, volume);
  put_f32(o, weight_g);
  put_f32(o, price);
  if (auto r = put_str(o, price_unit, 8); !r) return std::unexpected(r.error());
  put_u32(o, layer_offset);
  put_u8(o, grey_scale_level);
  put_u16(o, transition_layers);
  return o;
}

// --- reading ----------------------------------------------------------------

GooResult<std::span<const uint8_t>> Reader::bytes(size_t n) {
  // Compares with what is left instead of computing pos_ + n, which could wrap for a huge n. A
  // refused read does not move the position.
  if (n > remaining()) return std::unexpected(GooError::truncated());
  auto s = b_.subspan(pos_, n);
  pos_ += n;
  return s;
}
GooResult<uint8_t> Reader::u8() {
  auto b = bytes(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}
GooResult<uint16_t> Reader::u16() {
  auto b = bytes(2);
  if (!b) return std::unexpected(b.error());
  return uint16_t((*b)[0] << 8 | (*b)[1]);
}
GooResult<uint32_t> Reader::u32() {
  auto b = bytes(4);
  if (!b) return std::unexpected(b.error());
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 does not fit in
  // the int it would otherwise be promoted to.
  return uint32_t((*b)[0]) << 24 | uint32_t((*b)[1]) << 16 | uint32_t((*b)[2]) << 8 | uint32_t((*b)[3]);
}
GooResult<float> Reader::f32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return std::bit_cast<float>(*v);
}
// Consumes the full width even when the text ends early, so the next field starts in the right
// place. Text without a zero byte is taken at full width, although put_str would refuse to write
// it back.
GooResult<std::string> Reader::str(size_t width) {
  auto b = bytes(width);
  if (!b) return std::unexpected(b.error());
  std::string_view s(reinterpret_cast<const char*>(b->data()), b->size());
  if (size_t z = s.find('\0'); z != std::string_view::npos) s = s.substr(0, z);
  return qv_base::utf8_lossy(s);
}
GooResult<std::vector<uint16_t>> Reader::u16s(size_t n) {
  // Halving what is left avoids an overflow in 2 * n. With 5 bytes left, n = 3 is refused because
  // 5 / 2 is 2.
  if (n > remaining() / 2) return std::unexpected(GooError::truncated());
  std::vector<uint16_t> v(n);
  const uint8_t* p = b_.data() + pos_;
  for (size_t i = 0; i < n; ++i) v[i] = uint16_t(p[2 * i] << 8 | p[2 * i + 1]);
  pos_ += 2 * n;
  return v;
}

namespace {

// Each read stops the parse at its first failure.
#define QV_READ(dst, expr)                                  \
  do {                                                      \
    auto r_ = (expr);                                       \
    if (!r_) return std::unexpected(std::move(r_.error())); \
    dst = std::move(*r_);                                   \
  } while (0)

GooResult<void> expect_delim(Reader& r) {
  // Taken before the read, so the error names the delimiter's first byte and not the byte behind
  // it.
  const size_t at = r.pos();
  std::span<const uint8_t> d;
  QV_READ(d, r.bytes(2));
  if (d[0] != 0x0D || d[1] != 0x0A) return std::unexpected(GooError::bad_delimiter(at));
  return {};
}

GooResult<LayerSettings> read_settings(Reader& r) {
  LayerSettings s;
  QV_READ(s.pause_flag, r.u16());
  QV_READ(s.pause_z_mm, r.f32());
  QV_READ(s.layer_z_mm, r.f32());
  QV_READ(s.exposure_s, r.f32());
  QV_READ(s.off_s, r.f32());
  QV_READ(s.before_lift_s, r.f32());
  QV_READ(s.after_lift_s, r.f32());
  QV_READ(s.after_retract_s, r.f32());
  QV_READ(s.motion, r.f32s<8>());
  QV_READ(s.pwm, r.u16());
  return s;
}

}  // namespace

GooResult<Header> Header::parse(std::span<const uint8_t> bytes) {
  // Has to come before the memcmp calls, which would read past the end of a short buffer.
  if (bytes.size() < kHeaderSize) return std::unexpected(GooError::truncated());
  if (std::memcmp(bytes.data(), kVersionText.data(), 4) != 0 ||
      std::memcmp(bytes.data() + 4, kMagic.data(), kMagic.size()) != 0)
    return std::unexpected(GooError::bad_header());
  Reader r(bytes, 12);
  Header h;
  QV_READ(h.software_name, r.str(32));
  QV_READ(h.software_version, r.str(24));
  QV_READ(h.file_time, r.str(24));
  QV_READ(h.printer_name, r.str(32));
  QV_READ(h.printer_type, r.str(32));
  QV_READ(h.profile_name, r.str(32));
  QV_READ(h.anti_alias_level, r.u16());
  QV_READ(h.grey_level, r.u16());
  QV_READ(h.blur_level, r.u16());
  QV_READ(h.small_preview, r.u16s(kSmallPreview));
  if (auto d = expect_delim(r); !d) return std::unexpected(d.error());
  QV_READ(h.big_preview, r.u16s(kBigPreview));
  if (auto d = expect_delim(r); !d) return std::unexpected(d.error());
  QV_READ(h.layer_count, r.u32());
  QV_READ(h.resolution_x, r.u16());
  QV_READ(h.resolution_y, r.u16());
  // Flag bytes pass through b: a value other than 0 counts as true, and to_bytes writes it back as
  // 1.
  uint8_t b = 0;
  QV_READ(b, r.u8());
  h.mirror_x = b != 0;
  QV_READ(b, r.u8());
  h.mirror_y = b != 0;
  QV_READ(h.platform_mm, r.f32s<3>());
  QV_READ(h.layer_mm, r.f32());
  QV_READ(h.exposure_s, r.f32());
  QV_READ(h.exposure_delay_mode, r.u8());
  QV_READ(h.turn_off_s, r.f32());
  QV_READ(h.waits_s, r.f32s<6>());
  QV_READ(h.bottom_exposure_s, r.f32());
  QV_READ(h.bottom_layers, r.u32());
  QV_READ(h.motion, r.f32s<16>());
  QV_READ(h.bottom_pwm, r.u16());
  QV_READ(h.pwm, r.u16());
  QV_READ(b, r.u8());
  h.advance_mode = b != 0;
  QV_READ(h.print_time_s, r.u32());
  QV_READ(h.volume, r.f32());
  QV_READ(h.weight_g, r.f32());
  QV_READ(h.price, r.f32());
  QV_READ(h.price_unit, r.str(8));
  QV_READ(h.layer_offset, r.u32());
  QV_READ(h.grey_scale_level, r.u8());
  QV_READ(h.transition_layers, r.u16());
  return h;
}

GooResult<GooFile> GooFile::parse(std::span<const uint8_t> bytes) {
  GooFile f;
  QV_READ(f.header, Header::parse(bytes));
  // Two uint16_t operands would multiply as int, and 65535 * 65535 = 4294836225 does not fit
  // there.
  const uint64_t wanted = uint64_t(f.header.resolution_x) * f.header.resolution_y;
  // The count comes from the file, so the reservation is capped; a huge count with little data
  // behind it then ends in a read error instead of a huge allocation.
  f.layers.reserve(std::min(f.header.layer_count, kReserveLayers));
  Reader r(bytes, f.header.layer_offset);
  for (uint32_t i = 0; i < f.header.layer_count; ++i) {
    GooLayer layer;
    QV_READ(layer.settings, read_settings(r));
    if (auto d = expect_delim(r); !d) return std::unexpected(d.error());
    uint32_t size = 0;
    QV_READ(size, r.u32());
    std::span<const uint8_t> data;
    QV_READ(data, r.bytes(size));
    if (auto d = expect_delim(r); !d) return std::unexpected(d.error());
    std::vector<Run> runs;
    // Decoding serves as a check of the lead byte, the checksum and the pixel count. The runs are
    // then dropped, and the layer keeps its encoded bytes.
    QV_READ(runs, rle::decode(data));
    uint64_t covered = 0;
    for (const Run& run : runs) covered += run.length;
    if (covered != wanted) return std::unexpected(GooError::layer_coverage(i, wanted, covered));
    layer.data.assign(data.begin(), data.end());
    f.layers.push_back(std::move(layer));
  }
  // The marker must be the very end of the input. Too few bytes left count as truncated; wrong or
  // extra bytes give a delimiter error whose offset lies just behind the expected marker.
  if (r.remaining() < kEndMarker.size()) return std::unexpected(GooError::truncated());
  const size_t at = r.pos();
  if (r.remaining() != kEndMarker.size() || std::memcmp(bytes.data() + at, kEndMarker.data(), kEndMarker.size()) != 0)
    return std::unexpected(GooError::bad_delimiter(at + kEndMarker.size()));
  return f;
}

#undef QV_READ

// --- writing ----------------------------------------------------------------

void LayerSettings::write(std::vector<uint8_t>& o) const {
  put_u16(o, pause_flag);
  put_f32(o, pause_z_mm);
  put_f32(o, layer_z_mm);
  put_f32(o, exposure_s);
  put_f32(o, off_s);
  put_f32(o, before_lift_s);
  put_f32(o, after_lift_s);
  put_f32(o, after_retract_s);
  put_f32s(o, motion);
  put_u16(o, pwm);
}

// The header is written first and fixes how many layers write_layer accepts. It is appended to
// what out already holds, while layer_offset counts from byte 0, so the two agree when out comes
// in empty.
GooResult<GooWriter> GooWriter::create(std::vector<uint8_t> out, Header header, JobSettings job) {
  auto bytes = header.to_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  GooWriter w;
  w.out_ = std::move(out);
  w.out_.insert(w.out_.end(), bytes->begin(), bytes->end());
  w.header_ = std::move(header);
  w.job_ = std::move(job);
  // The 6 extra bytes are the delimiter (2) and the data size (4) that write_layer adds to the
  // settings.
  w.def_.reserve(kLayerDefSize + 6);
  return w;
}

// Builds the image in data_ and the settings in def_, two buffers reused from layer to layer, then
// appends both to out_. The checks come before out_ grows, so a refused layer leaves out_ and
// written_ as they were.
GooResult<void> GooWriter::write_layer(std::span<const Run> runs) {
  if (written_ >= header_.layer_count)
    return std::unexpected(GooError::layer_count(header_.layer_count, written_ + 1));
  const uint64_t covered = rle::encode(runs, data_);
  const uint64_t wanted = uint64_t(header_.resolution_x) * header_.resolution_y;
  if (covered != wanted) return std::unexpected(GooError::layer_coverage(written_, wanted, covered));
  LayerSettings s;
  s.pause_flag = 0;
  s.pause_z_mm = header_.platform_mm[2];
  // Computed from the index instead of summed up, so rounding errors do not accumulate: with 50 µm
  // layers the third one (written_ = 2) gets 150 / 1000 = 0.15 mm.
  s.layer_z_mm = float(uint64_t(written_ + uint64_t{1}) * job_.layer_um) / 1000.0f;
  // written_ counts from 0, so bottom_layers = 5 gives the bottom exposure to indices 0 to 4.
  s.exposure_s = written_ < job_.bottom_layers ? job_.bottom_exposure_s : job_.exposure_s;
  s.after_retract_s = job_.rest_s;
  s.pwm = job_.pwm;
  def_.clear();
  s.write(def_);
  put_delim(def_);
  if (data_.size() > UINT32_MAX) return std::unexpected(GooError::field("layer size"));
  put_u32(def_, uint32_t(data_.size()));
  out_.insert(out_.end(), def_.begin(), def_.end());
  out_.insert(out_.end(), data_.begin(), data_.end());
  put_delim(out_);
  ++written_;
  return {};
}

// Consumes the writer, hence the && qualifier. write_layer already refuses surplus layers, so a
// mismatch here means too few.
GooResult<std::vector<uint8_t>> GooWriter::finish() && {
  if (written_ != header_.layer_count) {
    out_ = {};  // an unfinished file is never handed out
    return std::unexpected(GooError::layer_count(header_.layer_count, written_));
  }
  out_.insert(out_.end(), kEndMarker.begin(), kEndMarker.end());
  return std::move(out_);
}

}  // namespace qv_print::goo
