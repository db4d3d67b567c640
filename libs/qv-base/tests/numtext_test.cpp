/*
 * Pins the text that the number formatters give for doubles and floats, first with fixed values
 * and then with random ones read back through std::from_chars. The fixed values settle the
 * spelling, such as when an exponent appears and how a negative zero looks, while the random test
 * asks that a trip through text changes no value.
 */
#include "qv_base/numtext.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>

using namespace qv_base;

TEST(NumText, PlainForms) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1"},        {0.5, "0.5"},        {-0.0, "-0"},  {0.0, "0"},
               {1e-7, "0.0000001"}, {1e22, "10000000000000000000000"}, {123.25, "123.25"},
               {-2.5, "-2.5"}};
  for (auto& c : cases) EXPECT_EQ(num_plain(c.v), c.text) << c.v;
  // The float form must work from the float itself: widened to double, the same value would need
  // more digits to be told apart from its neighbours.
  EXPECT_EQ(num_plain(128.0f / 255.0f), "0.5019608");
  EXPECT_EQ(num_plain(1e-7f), "0.0000001");
  EXPECT_EQ(num_plain(1000.0f), "1000");
  EXPECT_EQ(num_plain(0.001f), "0.001");
  EXPECT_EQ(num_plain(std::nan("")), "NaN");
  EXPECT_EQ(num_plain(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(num_plain(std::numeric_limits<float>::infinity()), "inf");
}

TEST(NumText, DebugAndJsonForms) {
  EXPECT_EQ(num_debug(1.0), "1.0");
  EXPECT_EQ(num_debug(-0.0), "-0.0");
  EXPECT_EQ(num_debug(0.25), "0.25");
  EXPECT_EQ(num_debug(1e-7), "1e-7");
  EXPECT_EQ(num_debug(1e16), "1e16");
  EXPECT_EQ(num_debug(1e15), "1000000000000000.0");
  EXPECT_EQ(num_json(1.0), "1.0");
  EXPECT_EQ(num_json(0.0001), "0.0001");
  EXPECT_EQ(num_json(0.00001), "0.00001");
  EXPECT_EQ(num_json(1e-6), "1e-6");
  EXPECT_EQ(num_json(1.5e20), "1.5e20");
}

TEST(NumText, EveryFormReadsBack) {
  // A fixed seed gives the same bit patterns in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Random bits can form infinity or NaN, and NaN does not even equal itself.
    if (!std::isfinite(v)) continue;
    for (auto s : {num_plain(v), num_debug(v), num_json(v)}) {
      double back = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      ASSERT_EQ(r.ec, std::errc{}) << s;
      ASSERT_EQ(back, v) << s;
    }
    float f = static_cast<float>(v);
    if (!std::isfinite(f)) continue;
    std::string s = num_plain(f);
    float fb = 0;
    std::from_chars(s.data(), s.data() + s.size(), fb);
    ASSERT_EQ(fb, f) << s;
  }
}
