#pragma once
// Module codecs: how a stored module state becomes a live ModuleData again,
// through one migration step per older schema version and a decoder for the
// current one.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qv_case/module.hpp"
#include "qv_json/json.hpp"

namespace qv_project {

// Reads a document of the current schema.
using DecodeFn = std::function<std::expected<qv_case::ModuleState, std::string>(qv_json::Value)>;
// Turns a document of version v into one of version v + 1, in place.
using MigrateFn = std::function<std::expected<void, std::string>(qv_json::Value&)>;

// Where decoding stopped and why.
struct DecodeError {
  uint32_t version = 0;
  std::string text;
  bool operator==(const DecodeError&) const = default;
};

// The functions are shared and hold no mutable state: copying a codec is
// cheap and any thread may use it.
struct ModuleCodec {
  std::shared_ptr<const DecodeFn> decode;
  std::map<uint32_t, std::shared_ptr<const MigrateFn>> migrations;  // by source version
  uint32_t current = 0;

  // A codec without migrations that reads the value as T's JSON record
  // (a reader error becomes its message) and boxes it.
  template <class T>
  static ModuleCodec typed(uint32_t current) {
    ModuleCodec c;
    c.current = current;
    c.decode = std::make_shared<const DecodeFn>(
        [](qv_json::Value v) -> std::expected<qv_case::ModuleState, std::string> {
          auto r = qv_json::read<T>(v);
          if (!r) return std::unexpected(r.error().message());
          return qv_case::ModuleState::make<T>(std::move(*r));
        });
    return c;
  }

  // Runs the steps from `from` up to `current`, then `decode`. A version at
  // or above `current` goes straight to `decode`.
  std::expected<qv_case::ModuleState, DecodeError> decode_from(qv_json::Value value, uint32_t from) const;

  // "ModuleCodec { current: 3, migrations: [1, 2], .. }"
  std::string debug() const;
};

// The codecs of a program's modules, by module id (exact bytes).
class ModuleCodecs {
 public:
  // Replaces a codec already registered under the id.
  void register_codec(std::string id, ModuleCodec codec);
  const ModuleCodec* get(std::string_view id) const;

 private:
  std::map<std::string, ModuleCodec, std::less<>> codecs_;
};

}  // namespace qv_project
