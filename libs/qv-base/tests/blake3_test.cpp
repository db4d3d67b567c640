/*
 * Tests BLAKE3 hashing on each SIMD path the machine offers, in plain and keyed mode. Digests are
 * compared with fixed answers, with the b3sum program where it is installed, and with the portable
 * path, so a fault in one back end shows up against an independent result. Further tests feed the
 * same data in uneven pieces, reuse a hasher after finalize and reset, and check the hex form.
 * Inputs are generated from fixed formulas, so failures repeat.
 */
#include "qv_base/blake3.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace qv_base;

namespace {

// Paths the CPU lacks are left out, so a run covers only what this machine can execute.
std::vector<Blake3Simd> available_paths() {
  std::vector<Blake3Simd> r;
  for (auto s : {Blake3Simd::portable, Blake3Simd::sse41, Blake3Simd::avx2})
    if (blake3_simd_available(s)) r.push_back(s);
  return r;
}

// Byte i is i mod 251, so no block repeats its neighbour.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

// Pseudo-random bytes, different for every seed.
std::vector<std::uint8_t> noise(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> v(n);
  // Adding 1 turns seed 0 into state 1; from a zero state the xorshift steps below would produce
  // nothing but zeros.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

const Blake3Key kKey = [] {
  Blake3Key k;
  // The text is exactly 32 characters, the key length BLAKE3 takes; no terminator is copied.
  const std::string_view text = "whats the Elvish word for friend";
  std::copy(text.begin(), text.end(), k.begin());
  return k;
}();

// Accepts any length, which the extended outputs of 100 and 131 bytes need.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (auto b : bytes) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

std::string digest(Blake3Simd simd, bool keyed, std::span<const std::uint8_t> data) {
  Blake3 h = keyed ? Blake3(kKey, simd) : Blake3(simd);
  return to_hex(h.update(data).finalize());
}

}  // namespace

// Length 1025 is one chunk plus a byte, the smallest size that needs a parent node; 9217 is nine
// chunks plus a byte, enough for several lanes and an uneven tree.
TEST(Blake3, KnownAnswers) {
  struct Case {
    std::size_t len;  // of pattern(); SIZE_MAX stands for "abc"
    bool keyed;
    const char* hex;
  } cases[] = {
      {0, false, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {SIZE_MAX, false, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {1025, false, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {9217, false, "d42c90aa30bee83ecb52ad31b685d566145649496764878873598cef582d4d8f"},
      {0, true, "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26"},
      {SIZE_MAX, true, "157f8b4b104070014ab0b3b7aff364f794e010e92b1c976318e892f380b53406"},
      {1025, true, "357dc55de0c7e382c900fd6e320acc04146be01db6a8ce7210b7189bd664ea69"},
      {9217, true, "b54d1d99dad847130773e50a3cd10958e26e9e9bfc9c9ab35cd201137fe24dd8"},
  };
  for (auto simd : available_paths()) {
    for (const auto& c : cases) {
      const std::string abc = "abc";
      const auto data = c.len == SIZE_MAX ? std::vector<std::uint8_t>(abc.begin(), abc.end())
                                          : pattern(c.len);
      EXPECT_EQ(digest(simd, c.keyed, data), c.hex)
          << blake3_simd_name(simd) << " len " << data.size() << " keyed " << c.keyed;
    }
    // Extendable output continues the 32-byte digest.
    std::uint8_t out[100];
    // 100 bytes take one full 64-byte output block and part of a second, so the output counter and
    // the cut-off at the end are both exercised.
    Blake3(simd).update(pattern(1025)).finalize(out);
    EXPECT_EQ(hex_of(out),
              "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"
              "f4c4a22b4b399155358a994e52bf255de60035742ec71bd08ac275a1b51cc6bf"
              "e332b0ef84b409108cda080e6269ed4b3e2c3f7d722aa4cdc98d16deb554e562"
              "7be8f955")
        << blake3_simd_name(simd);
  }
  // The one-shot forms and their overloads agree.
  EXPECT_EQ(to_hex(blake3("abc")), cases[1].hex);
  EXPECT_EQ(to_hex(blake3_keyed(kKey, "abc")), cases[5].hex);
  const auto p = pattern(1025);
  EXPECT_EQ(to_hex(blake3(std::as_bytes(std::span(p)))), cases[2].hex);
  EXPECT_EQ(to_hex(blake3_keyed(kKey, std::span(p))), cases[6].hex);
}

// Lengths around block, chunk and subtree boundaries, checked against the
// b3sum program (plain, keyed and extended output) on every path.
TEST(Blake3, MatchesB3sum) {
  if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  const std::size_t lengths[] = {0,           1,           63,          64,
                                 65,          127,         128,         129,
                                 1023,        1024,        1025,        2047,
                                 2048,        2049,        3072,        3073,
                                 4096 + 1,    5 * 1024,    8 * 1024,    8 * 1024 + 1,
                                 16 * 1024 - 1, 31 * 1024, 33 * 1024 + 5, 64 * 1024,
                                 64 * 1024 + 1, 65 * 1024 + 63, 129 * 1024, 1024 * 1024 + 17};
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("qv_blake3_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::vector<std::uint8_t>> inputs;
  std::string files;
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    inputs.push_back(noise(lengths[i], i));
    const fs::path f = dir / ("in" + std::to_string(i));
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before b3sum reads it.
    std::ofstream(f, std::ios::binary)
        .write(reinterpret_cast<const char*>(inputs.back().data()),
               static_cast<std::streamsize>(inputs.back().size()));
    files += " '" + f.string() + "'";
  }
  std::ofstream(dir / "key", std::ios::binary)
      .write(reinterpret_cast<const char*>(kKey.data()), kKey.size());

  // Returns one entry per output line. A line longer than the buffer is collected over several
  // fgets calls until its newline arrives. If popen fails, the list is empty and the size checks
  // below fail the test.
  auto run = [](const std::string& cmd) {
    std::vector<std::string> lines;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return lines;
    char buf[1024];
    std::string cur;
    while (std::fgets(buf, sizeof buf, p)) {
      cur += buf;
      if (!cur.empty() && cur.back() == '\n') {
        cur.pop_back();
        lines.push_back(cur);
        cur.clear();
      }
    }
    ::pclose(p);
    return lines;
  };
  const auto plain = run("b3sum --no-names" + files);
  // b3sum takes the raw 32-byte key from standard input, hence the redirect.
  const auto keyed = run("b3sum --keyed --no-names" + files + " < '" + (dir / "key").string() + "'");
  // 131 bytes are two 64-byte output blocks plus 3 bytes.
  const auto longer = run("b3sum -l 131 --no-names" + files);
  // Must come before the assertions, since a failed ASSERT leaves the test at once and the
  // directory would remain.
  fs::remove_all(dir);
  // One line per file is required before the loop below may index these lists by input.
  ASSERT_EQ(plain.size(), inputs.size());
  ASSERT_EQ(keyed.size(), inputs.size());
  ASSERT_EQ(longer.size(), inputs.size());

  for (auto simd : available_paths()) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(std::string(blake3_simd_name(simd)) + " len " + std::to_string(lengths[i]));
      EXPECT_EQ(digest(simd, false, inputs[i]), plain[i]);
      EXPECT_EQ(digest(simd, true, inputs[i]), keyed[i]);
      std::uint8_t out[131];
      Blake3(simd).update(inputs[i]).finalize(out);
      EXPECT_EQ(hex_of(out), longer[i]);
    }
  }
}

// Every SIMD path gives the portable digest, for many lengths, so that lane
// tails and batch splits are covered even without b3sum.
TEST(Blake3, PathsAgree) {
  const auto data = noise(70 * 1024, 7);
  // Steps of 61, shorter than a 64-byte block, put at least one length in every block up to 5002;
  // from there steps of 3001 reach 71024.
  for (std::size_t len = 0; len <= data.size(); len += len < 5000 ? 61 : 3001) {
    const std::span part(data.data(), len);
    for (bool keyed : {false, true}) {
      const std::string want = digest(Blake3Simd::portable, keyed, part);
      for (auto simd : available_paths())
        EXPECT_EQ(digest(simd, keyed, part), want)
            << blake3_simd_name(simd) << " len " << len << " keyed " << keyed;
    }
  }
}

TEST(Blake3, IncrementalMatchesOneShot) {
  const auto data = noise(200 * 1024 + 77, 3);
  // Each list is repeated until the data runs out. The sizes stop just before, at and just past
  // block and chunk boundaries: 1023 then 1 completes a chunk exactly, and 7 then 63 crosses a
  // block boundary.
  const std::vector<std::vector<std::size_t>> splits = {
      {1},
      {7, 63, 64, 65},
      {1023, 1, 1024, 1025},
      {1024},
      {4096},
      {31 * 1024 + 5, 17},
      {3, 64 * 1024 + 1, 999},
  };
  for (auto simd : available_paths()) {
    for (bool keyed : {false, true}) {
      const std::string want = digest(simd, keyed, data);
      for (const auto& sizes : splits) {
        Blake3 h = keyed ? Blake3(kKey, simd) : Blake3(simd);
        // Byte-wise feeding is slow: only over a prefix, then larger pieces.
        const std::size_t limit = sizes.size() == 1 && sizes[0] == 1 ? 5000 : data.size();
        std::size_t pos = 0;
        for (std::size_t k = 0; pos < limit; ++k) {
          // The last piece is trimmed so that `pos` lands exactly on `limit`.
          const std::size_t n = std::min(sizes[k % sizes.size()], limit - pos);
          h.update(std::span(data.data() + pos, n));
          pos += n;
        }
        // Feeds whatever the limit left over. For the other splits nothing is left, so this also
        // checks that an empty update does not change the digest.
        h.update(std::span(data.data() + pos, data.size() - pos));
        EXPECT_EQ(to_hex(h.finalize()), want)
            << blake3_simd_name(simd) << " keyed " << keyed << " first piece " << sizes[0];
      }
    }
  }

  // finalize leaves the hasher usable; reset starts over with the same key.
  Blake3 h(kKey);
  h.update(std::span(data.data(), 5000));
  EXPECT_EQ(to_hex(h.finalize()), digest(h.simd(), true, std::span(data.data(), 5000)));
  // A second finalize without new input must give the same digest, and the update after it must
  // carry on from byte 5000 as if finalize had not been called.
  EXPECT_EQ(to_hex(h.finalize()), digest(h.simd(), true, std::span(data.data(), 5000)));
  h.update(std::span(data.data() + 5000, data.size() - 5000));
  EXPECT_EQ(to_hex(h.finalize()), digest(h.simd(), true, data));
  h.reset();
  h.update(std::span(data.data(), 3));
  EXPECT_EQ(to_hex(h.finalize()), digest(h.simd(), true, std::span(data.data(), 3)));
}

TEST(Blake3, HexIsLowerCase64Digits) {
  Blake3Digest d;
  // The cast keeps the low eight bits: i = 15 gives 265, stored as 0x09, so leading zeros within a
  // byte are checked too.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 0x11 + 0x0A);
  EXPECT_EQ(to_hex(d), "0a1b2c3d4e5f708192a3b4c5d6e7f8091a2b3c4d5e6f8091a2b3c4d5e6f70819");
}
