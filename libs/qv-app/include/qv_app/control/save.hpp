#pragma once
// Saving the open workspace to a path as one of its background jobs, for
// the bridge's save while the workspace's own saving is not joined to the
// window: the current version with its step history, written by the
// project writer on the thread "qv-control-save". The landing sets the
// project file and clears the unsaved flag; a failure is a workspace toast.
#include <filesystem>

#include "qv_project/lib.hpp"

namespace qv_workspace::workspace {
class Workspace;
}

namespace qv_app::control {

void save_in_background(qv_workspace::workspace::Workspace& ws, const std::filesystem::path& target,
                        const qv_project::AppInfo& app);

}  // namespace qv_app::control
