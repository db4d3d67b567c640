#pragma once
// The saving state a workspace keeps: the autosave clock, the save waiting
// behind the running one, and the seams saving goes through (the project
// writer's file system, the native dialogs, the program's own name).
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <optional>

#include "qv_command/undo.hpp"
#include "qv_project/write.hpp"
#include "qv_ui/platform/platform.hpp"
#include "qv_ui/platform/repaint.hpp"
#include "qv_workspace/core/links.hpp"

namespace qv_workspace::save {

using WeakVersion = std::weak_ptr<const qv_case::CaseState>;

// Versions are held weakly: the clock never keeps a version alive.
class Autosave {
 public:
  // Seconds the version has been current (0 the first time it is seen).
  double idle_for(const qv_command::StatePtr& version, double now);
  void failed(const qv_command::StatePtr& version) { failed_ = version; }
  void succeeded() { failed_.reset(); }
  bool failed_on(const qv_command::StatePtr& version) const;

 private:
  WeakVersion seen_;
  double since_ = 0;
  WeakVersion failed_;
};

struct QueuedSave {
  std::filesystem::path path;
  bool explicit_ = false;
  std::optional<workspace::ExitKind> exit;
};

struct Seams {
  // The writer's file system; the system's when none.
  qv_project::write::FileSystem* fs = nullptr;
  // The native dialogs; zenity when none (and the workspace has a window).
  std::shared_ptr<qv_ui::FileDialogs> dialogs;
  // Called from a dialog's thread once it has its answer, so that the
  // window draws a frame that takes it (an idle window waits for input);
  // may be empty. It may run after the workspace is gone.
  std::function<void()> wake;
  // The clock of new manifests; the system's when empty.
  std::function<std::string()> now;
};

}  // namespace qv_workspace::save
