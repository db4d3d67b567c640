#pragma once
// The scan window's view state and its per-frame copy of the controller:
// `Snapshot` is read while the window holds the controller's mutex; every
// panel draws from it. `ScanUi::after` keeps the view state in step with
// the results of finished commands.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_mesh/cloud.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_scan_window/failure.hpp"
#include "qv_scan_window/popup/framing.hpp"
#include "qv_scan_window/popup/turntable.hpp"
#include "qv_scan_window/types.hpp"
#include "qv_scanner/control/controller.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_viewport/view/widget.hpp"

namespace qv_scan_window::popup {

using CloudPtr = std::shared_ptr<const qv_mesh::PointCloud>;
using MeshPtr = std::shared_ptr<const qv_mesh::TriMesh>;
using PointsPtr = qv_viewport::PointsPtr;

// The GPU side the 3D view is made with; absent without a GPU renderer.
struct RenderState {
  std::shared_ptr<qv_viewport::Gpu> gpu;
  qv_viewport::GlTextureRegistry* registry = nullptr;
};

struct Snapshot {
  std::optional<qv_scanner::session::LivePreview> preview;
  qv_scanner::session::ScanSettings settings;
  qv_scanner::session::ScanStatus status;
  CloudPtr cloud;
  MeshPtr mesh;
  std::optional<turntable::JobSnap> auto_job;
  std::optional<turntable::JobSnap> calibration_job;
  turntable::TableSnap table;
  std::optional<turntable::CalSnap> calibration;
  bool can_undo = false;
  bool can_redo = false;

  // The caller holds the controller's mutex.
  static Snapshot read(qv_scanner::control::ScanController& c);
  bool active() const;
  bool moving() const;
};

// A viewport copy of scan points.
PointsPtr to_view(std::span<const qv_mesh::Vec3f> pts);

struct Uploaded {
  PointsPtr points;
  const qv_mesh::PointCloud* source = nullptr;  // identity only
  CloudPtr keep;  // holds the source alive, so its address is never reused
  PointsPtr normals;
  static Uploaded of(const CloudPtr& cloud);
};

struct Selection {
  std::vector<uint32_t> indices;
  PointsPtr points;
  const qv_mesh::PointCloud* cloud_id = nullptr;
  CloudPtr keep;
};

struct CutPlane {
  qv_viewport::Vec3 point, normal;
  float half_size = 0;
};

enum class ViewMode : uint8_t { Empty, Live, Cloud, Surface };

struct Shown {
  uint64_t generation = 0;
  const void* cloud_id = nullptr;
  const void* mesh_id = nullptr;
  const void* selection_id = nullptr;
  ViewMode mode = ViewMode::Empty;
  uint8_t triangles = 2;  // 2: nothing given yet
};

struct PreviewUpload {
  Uploaded points;
  uint64_t generation = 0;
  PointsPtr frame_points;
};

// Clock seam of the view's follow rule.
using Now = std::function<framing::Follow::Clock::time_point()>;

struct ScanUi {
  explicit ScanUi(std::optional<RenderState> rs = std::nullopt) : render_state(std::move(rs)) {}

  std::shared_ptr<qv_viewport::Viewport> viewport;
  std::optional<Snapshot> snapshot;
  ScanTarget target;
  std::optional<RenderState> render_state;
  std::optional<ScanFailure> failure;
  std::optional<qv_scanner::session::ScanSettings> settings;
  framing::Follow follow;
  std::vector<qv_scanner::DeviceInfo> devices;
  std::vector<std::string> backend_notes;
  turntable::TableUi table;
  std::optional<Selection> selection;
  std::optional<turntable::ReconSnap> last_recon;
  std::optional<turntable::FinishSnap> last_finish;
  Shown shown;
  size_t chosen_device = 0;
  size_t resolution_preset = 1;
  size_t import_role = 0;
  MeshPtr imported_mesh;
  std::optional<PreviewUpload> preview_upload;
  std::optional<Uploaded> cloud_upload;
  std::optional<qv_ui::Vec2> drag_start;
  float exposure_slider_us = 8000;
  bool exposure_auto = true;
  float outlier_strictness = 2.0f, isolate_gap_mm = 1.0f, smooth_strength = 0.5f, thin_spacing_mm = 0.2f;
  float fill_max_edges = 200, smooth_passes = 5, island_percent = 10, keep_percent = 50;
  float cut_level = 0;
  float custom_resolution_mm = 0.3f;
  bool open = false;
  bool confirm_close = false;
  bool show_surface = false, show_triangles = false;
  bool select_tool = false, cut_tool = false;
  bool refit = true;
  bool calibrating = false, auto_ran = false;
  // Window-local widget state: the open combo box.
  uint64_t open_combo = 0;
  Now now = [] { return framing::Follow::Clock::now(); };
  // The system clock in Unix seconds, for the calibration's age.
  std::function<int64_t()> unix_now;

  void close();
  void set_target(ScanTarget t);
  void after(const std::string& command, const std::expected<qv_json::Value, ScanFailure>& result);
  void failed(ScanFailure f) { failure = std::move(f); }
  void imported(MeshPtr mesh) {
    failure.reset();
    imported_mesh = std::move(mesh);
  }
  enum class Word : uint8_t { Import, Hint, Done, Unsaved };
  std::string word(Word pick, std::string_view key) const;

  // Drawing, once per frame (the layout, the steps panel, the tools).
  void contents(qv_ui::Ui& ui, bool busy, std::vector<Act>& acts);
  void top_bar(qv_ui::Ui& ui, bool busy, std::vector<Act>& acts);
  void status_row(qv_ui::Ui& ui, bool advanced);
  void view(qv_ui::Ui& ui, qv_ui::Rect rect);
  void view_toolbar(qv_ui::Ui& ui, bool surface_available, ViewMode mode);
  void steps(qv_ui::Ui& ui, bool busy, std::vector<Act>& acts);
  void settings_ui(qv_ui::Ui& ui, const Snapshot& snap, bool active, bool steps_busy, std::vector<Act>& acts);
  void cloud_ui(qv_ui::Ui& ui, std::vector<Act>& acts);
  void mesh_ui(qv_ui::Ui& ui, bool enabled, std::vector<Act>& acts);
  void table_rows(qv_ui::Ui& ui, const Snapshot& snap, bool steps_busy, bool auto_processing, bool advanced,
                  std::vector<Act>& acts);
  void calibration_block(qv_ui::Ui& ui, const Snapshot& snap, bool steps_busy, bool advanced,
                         std::vector<Act>& acts);
  void auto_ui(qv_ui::Ui& ui, const Snapshot& snap, bool steps_busy, bool advanced, bool acquisition_next,
               std::vector<Act>& acts);
  void auto_confirm(qv_ui::Ui& ui, std::vector<Act>& acts);
  void quality_ui(qv_ui::Ui& ui, bool show_finish);

  // Selection and cut (in the Cloud view with advanced options).
  void rectangle_selection(qv_ui::Ui& ui, const qv_viewport::ViewportResponse& r, qv_ui::Rect rect);
  void select(qv_ui::Rect view_rect, qv_ui::Rect sel, bool additive);
  std::optional<CutPlane> cut() const;
  void paint_cut(qv_ui::Ui& ui, qv_ui::Rect rect) const;

  ViewMode mode() const;
};

// Whether the calibration belongs to the connected turntable and scanner.
std::optional<turntable::CalSnap> matching(const Snapshot& s);

}  // namespace qv_scan_window::popup
