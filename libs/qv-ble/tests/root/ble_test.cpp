/*
 * Pins down the observable behaviour of the BLE helpers without a radio: splitting of payloads,
 * the shared connection flag, error texts and the JSON form of a device record.
 */
#include "qv_ble/ble.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qv_ble {
namespace {

TEST(BleChunks, SplitsIntoPiecesOfTheGivenSize) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
  // Spans have no equality operator, so the pieces are copied into vectors before comparing.
  auto as_vectors = [](const std::vector<std::span<const uint8_t>>& parts) {
    std::vector<std::vector<uint8_t>> out;
    for (auto p : parts) out.emplace_back(p.begin(), p.end());
    return out;
  };
  using V = std::vector<std::vector<uint8_t>>;
  EXPECT_EQ(as_vectors(chunks(bytes, 3)), (V{{1, 2, 3}, {4, 5, 6}, {7}}));
  EXPECT_EQ(as_vectors(chunks(bytes, 7)), (V{{1, 2, 3, 4, 5, 6, 7}}));
  EXPECT_EQ(as_vectors(chunks(bytes, 20)), (V{{1, 2, 3, 4, 5, 6, 7}}));
  // A piece size of 0 acts as 1, so seven bytes give seven pieces.
  EXPECT_EQ(chunks(bytes, 0).size(), 7u);
  EXPECT_EQ(as_vectors(chunks(std::span(bytes).first(2), 0)), (V{{1}, {2}}));
  // Empty input gives no pieces at all, not one empty piece.
  EXPECT_TRUE(chunks({}, 20).empty());
  EXPECT_TRUE(chunks({}, 0).empty());
}

TEST(BleLinkState, CopiesShareOneFlagThatNeverClears) {
  LinkState a;
  LinkState b = a;
  LinkState other;
  EXPECT_TRUE(a.is_connected());
  // The lambda holds its own const copy, so mark_lost must be callable on a const LinkState; join
  // makes the write visible before the checks.
  std::thread([b] { b.mark_lost(); }).join();
  EXPECT_FALSE(a.is_connected());
  EXPECT_FALSE(b.is_connected());
  EXPECT_TRUE(other.is_connected());
  a.mark_lost();
  EXPECT_FALSE(a.is_connected());
}

TEST(BleError, TextsAndDebugForms) {
  EXPECT_EQ(BleError::platform("GATT write: access denied").message(), "Bluetooth error: GATT write: access denied");
  EXPECT_EQ(BleError::platform("x").debug(), "Platform(\"x\")");
  EXPECT_EQ(BleError::of(BleErrorKind::Disconnected).debug(), "Disconnected");
}

TEST(BleDeviceInfo, JsonRoundTrip) {
  const BleDeviceInfo full{"AA:BB:CC:DD:EE:0F", "REVO_DUAL_AXIS_TABLE", int16_t{-61}};
  EXPECT_EQ(*qv_json::to_text(full), R"({"id":"AA:BB:CC:DD:EE:0F","name":"REVO_DUAL_AXIS_TABLE","rssi":-61})");
  const BleDeviceInfo bare{"00:11:22:33:44:55", std::nullopt, std::nullopt};
  EXPECT_EQ(*qv_json::to_text(bare), R"({"id":"00:11:22:33:44:55","name":null,"rssi":null})");
  for (const auto& d : {full, bare}) EXPECT_EQ(*qv_json::from_text<BleDeviceInfo>(*qv_json::to_text(d)), d);
  // 40000 exceeds the int16_t maximum of 32767, so reading must fail, not wrap; position 0 means
  // the message starts with "invalid".
  EXPECT_EQ(qv_json::from_text<BleDeviceInfo>(R"({"id":"x","rssi":40000})").error().message().find("invalid"), 0u);
}

}  // namespace
}  // namespace qv_ble
