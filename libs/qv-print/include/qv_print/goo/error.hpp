/*
 * Carries a GOO failure as one value: a kind plus the text or numbers that kind needs. The
 * factories with a payload start from `of` and fill in the fields of their kind; the rest keep
 * their defaults, so `kind` has to be looked at before a payload field means anything. GooResult
 * puts the error in std::expected, which makes callers test the result before using its value.
 */
#pragma once
// The error of the GOO writer and reader, the layer encoding and the slicer.
#include <cstdint>
#include <expected>
#include <string>

namespace qv_print::goo {

struct GooError {
  enum class Kind { Io, Truncated, BadHeader, BadDelimiter, BadImageMagic, BadChecksum, LayerCoverage, LayerCount, Field };
  Kind kind = Kind::Truncated;
  std::string text;     // Io: the output's error; Field: the fixed text
  uint64_t offset = 0;  // BadDelimiter
  uint8_t byte = 0;     // BadImageMagic
  uint32_t layer = 0;   // LayerCoverage
  // For example layer_coverage(3, 100, 90) leaves layer 3, wanted 100 and covered 90, with `text`
  // empty and `offset` 0.
  uint64_t wanted = 0;  // LayerCoverage
  uint64_t covered = 0;
  uint32_t header_count = 0;  // LayerCount
  uint32_t got = 0;

  static GooError of(Kind k) {
    GooError e;
    e.kind = k;
    return e;
  }
  static GooError io(std::string text) {
    GooError e = of(Kind::Io);
    e.text = std::move(text);
    return e;
  }
  static GooError truncated() { return of(Kind::Truncated); }
  static GooError bad_header() { return of(Kind::BadHeader); }
  static GooError bad_delimiter(uint64_t at) {
    GooError e = of(Kind::BadDelimiter);
    e.offset = at;
    return e;
  }
  static GooError bad_image_magic(uint8_t b) {
    GooError e = of(Kind::BadImageMagic);
    e.byte = b;
    return e;
  }
  static GooError bad_checksum() { return of(Kind::BadChecksum); }
  static GooError layer_coverage(uint32_t layer, uint64_t wanted, uint64_t covered) {
    GooError e = of(Kind::LayerCoverage);
    e.layer = layer;
    e.wanted = wanted;
    e.covered = covered;
    return e;
  }
  static GooError layer_count(uint32_t header, uint32_t got) {
    GooError e = of(Kind::LayerCount);
    e.header_count = header;
    e.got = got;
    return e;
  }
  static GooError field(std::string text) {
    GooError e = of(Kind::Field);
    e.text = std::move(text);
    return e;
  }

  std::string message() const;
  std::string debug() const;
  // Compares payload fields too, even those the kind does not use, so two errors of one kind
  // differ when a stray field differs.
  bool operator==(const GooError&) const = default;
};

template <class T>
using GooResult = std::expected<T, GooError>;

}  // namespace qv_print::goo
