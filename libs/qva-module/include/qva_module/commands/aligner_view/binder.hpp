#pragma once
// The scene's binder of kept aligners: the view key, the stage movements of
// the aligner view commands and the vertex binding of the aligner view
// algorithms, so the scene can carry a kept aligner along with the teeth.
#include <memory>

#include "qva_module/aligner_scene/aligner_scene.hpp"

namespace qva_module::commands::aligner_view {

std::shared_ptr<const aligner_scene::Binder> binder();

}  // namespace qva_module::commands::aligner_view
