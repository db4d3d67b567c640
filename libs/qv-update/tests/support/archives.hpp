/*
 * Collects entries in memory and writes them out as zip or tar.gz archives for tests. Calls to
 * add() can be chained, and nothing reaches the disk before write() or write_gz(). Names are taken
 * as given, without any check, so that odd archives can be made. In a tar, entries stand in call
 * order, so pax_path() or long_name() must come directly before the entry that it names.
 */
#pragma once
// Builders of test archives with any names, types and modes, hostile ones
// included: zip through libzip, tar.gz written byte by byte.
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv_update::test {

class ZipBuilder {
 public:
  // Folders end in "/" (or "\\"); `unix_mode` 0 leaves the attributes alone.
  ZipBuilder& add(std::string name, std::string data = {}, uint32_t unix_mode = 0) {
    entries_.push_back({std::move(name), std::move(data), unix_mode});
    return *this;
  }
  void write(const std::filesystem::path& p) const {
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& e : entries_) {
      // The 0 leaves the buffer with the caller: libzip reads it only in zip_close, so entries_
      // must stay unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      // With the overwrite flag, a second entry of the same name replaces the first instead of
      // failing.
      const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (i < 0) throw std::runtime_error("zip_file_add " + e.name);
      // Zip keeps the Unix mode, file type bits included, in the upper 16 bits of the external
      // attributes.
      if (e.mode) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.mode << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  }

 private:
  struct Entry {
    std::string name;
    std::string data;
    uint32_t mode;
  };
  std::vector<Entry> entries_;
};

class TarBuilder {
 public:
  TarBuilder& add(const std::string& name, char type = '0', const std::string& data = {}, uint32_t mode = 0644,
                  const std::string& link = {}) {
    char h[512] = {};
    // The name field holds 100 bytes; a longer name is cut here and needs pax_path() or
    // long_name() first.
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    octal(h + 100, 8, mode);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, data.size());
    octal(h + 136, 12, 1700000000);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
    // Two literals, because "\000" in one would be read as a single zero byte.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // The checksum is defined with its own field counted as eight spaces, so this must come before
    // the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits and a zero byte; the eighth byte stays a space.
    octal(h + 148, 7, sum);
    out_.append(h, 512);
    out_ += data;
    // Fills up to a full block: 5 bytes get 507 zeros, while 0 or 512 bytes get none.
    out_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }
  // A pax header that names the next entry.
  TarBuilder& pax_path(const std::string& path) {
    std::string rec = " path=" + path + "\n";
    // The length counts its own digits: " path=abc\n" has 10 characters, so the record starts with
    // 12. For 997 characters, three digits would give 1000, which needs four, so the result is
    // 1001.
    std::string len = std::to_string(rec.size() + 2);
    if (std::to_string(rec.size() + len.size()).size() != len.size()) len = std::to_string(rec.size() + len.size() + 1);
    else len = std::to_string(rec.size() + len.size());
    return add("PaxHeaders/x", 'x', len + rec);
  }
  TarBuilder& long_name(const std::string& path) { return add("././@LongLink", 'L', path + std::string(1, '\0')); }
  // Two empty blocks mark the end of a tar.
  std::string bytes() const { return out_ + std::string(1024, '\0'); }
  void write_gz(const std::filesystem::path& p) const {
    gzFile f = gzopen(p.c_str(), "wb");
    const std::string b = bytes();
    gzwrite(f, b.data(), static_cast<unsigned>(b.size()));
    gzclose(f);
  }

 private:
  static void octal(char* f, size_t n, uint64_t v) {
    std::string s(n - 1, '0');
    // Fills from the right, three bits per digit: 0644 in a field of 8 becomes "0000644" and a
    // zero byte.
    for (size_t i = n - 1; i-- > 0; v >>= 3) s[i] = static_cast<char>('0' + (v & 7));
    std::memcpy(f, s.data(), n - 1);
    f[n - 1] = '\0';
  }
  std::string out_;
};

}  // namespace qv_update::test
