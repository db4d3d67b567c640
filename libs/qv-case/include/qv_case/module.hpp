#pragma once
// Module states held by a case: the ModuleData interface, its owning handle
// ModuleState, and OpaqueModuleData, the raw JSON kept for a module this
// build cannot decode so that the next save writes it back unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_json/json.hpp"

namespace qv_case {

struct Scan;
enum class ScanRole : uint8_t;
class ModuleState;

// A module's state in a case. Implementations must allow concurrent
// read-only use; scan_replaced and scan_removed are called only on an
// unpublished copy owned by one thread. Type tests and downcasts go through
// dynamic_cast (ModuleState::downcast_ref).
class ModuleData {
 public:
  virtual ~ModuleData() = default;
  // Version of the state's JSON schema.
  virtual uint32_t schema_version() const = 0;
  // A new, independent deep copy.
  virtual ModuleState clone_box() const = 0;
  virtual qv_json::Result<qv_json::Value> to_json() const = 0;
  // Path of the first NaN or infinity ("teeth[21].q[0]"), or nothing.
  virtual std::optional<std::string> find_non_finite() const = 0;
  // Memory the state holds, meshes excluded.
  virtual uint64_t approx_bytes() const = 0;
  // Every mesh the state names (repetitions allowed); a mesh left out here
  // is lost on save.
  virtual std::vector<BlobRef> referenced_blobs() const = 0;
  // The scan of a role was replaced or changed role: clear what was derived
  // from it and name the cleared parts.
  virtual std::vector<std::string_view> scan_replaced(ScanRole) { return {}; }
  // A scan was removed: forget what is tied to it and name the cleared parts.
  virtual std::vector<std::string_view> scan_removed(const Scan&) { return {}; }
  virtual std::string debug() const = 0;
};

// Owning handle of one ModuleData; copying it deep-copies through clone_box.
class ModuleState {
 public:
  explicit ModuleState(std::unique_ptr<ModuleData> data) : data_(std::move(data)) {}
  template <class T, class... A>
  static ModuleState make(A&&... args) {
    return ModuleState(std::make_unique<T>(std::forward<A>(args)...));
  }
  ModuleState(const ModuleState& o) : ModuleState(o.data_->clone_box()) {}
  ModuleState& operator=(const ModuleState& o) {
    if (this != &o) data_ = o.data_->clone_box().data_;
    return *this;
  }
  ModuleState(ModuleState&&) noexcept = default;
  ModuleState& operator=(ModuleState&&) noexcept = default;

  const ModuleData& data() const { return *data_; }
  ModuleData& data() { return *data_; }
  qv_json::Result<qv_json::Value> to_json() const { return data_->to_json(); }
  // True exactly when the state is kept as raw JSON.
  bool is_opaque() const;
  template <class T>
  const T* downcast_ref() const {
    return dynamic_cast<const T*>(data_.get());
  }
  template <class T>
  T* downcast_mut() {
    return dynamic_cast<T*>(data_.get());
  }
  // "ModuleState(" + the state's debug text + ")"
  std::string debug() const { return "ModuleState(" + data_->debug() + ")"; }

 private:
  std::unique_ptr<ModuleData> data_;
};

// Supplies clone_box and the default approx_bytes (the record's own size)
// for a ModuleData implementation that is a copyable record.
template <class Derived>
class ModuleDataBase : public ModuleData {
 public:
  ModuleState clone_box() const override {
    return ModuleState(std::make_unique<Derived>(static_cast<const Derived&>(*this)));
  }
  uint64_t approx_bytes() const override { return sizeof(Derived); }
};

class OpaqueModuleData final : public ModuleDataBase<OpaqueModuleData> {
 public:
  OpaqueModuleData(uint32_t version, qv_json::Value v) : schema_version_(version), value(std::move(v)) {}

  uint32_t schema_version() const override { return schema_version_; }
  qv_json::Result<qv_json::Value> to_json() const override { return value; }
  std::optional<std::string> find_non_finite() const override { return std::nullopt; }
  // Length of the compact JSON text of the value.
  uint64_t approx_bytes() const override;
  // Every string of the value that is a valid BlobRef hex text, depth first
  // in document order; member names are not looked at.
  std::vector<BlobRef> referenced_blobs() const override;
  std::string debug() const override;

  uint32_t schema_version_;
  qv_json::Value value;
};

}  // namespace qv_case
