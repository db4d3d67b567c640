#pragma once
#include <dlfcn.h>
#include <link.h>

namespace qv_ui {

// Keeps every library loaded so far (the OpenGL driver among them) in
// memory past the display's teardown: the driver's process-long state stays
// reachable instead of turning into leaks of an unloaded library at exit.
// Called once the driver is loaded, before its display is terminated.
inline void pin_loaded_libraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && info->dlpi_name[0] == '/') dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace qv_ui
