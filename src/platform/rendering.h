#pragma once
// How the web views draw. With a GPU the engine composites each frame on
// it; without one it would composite every frame with a software GL, which
// costs far more than drawing the changed part on the CPU (a clock ticking
// once a second in a page: about 3% of a core composited in software,
// 0.5% drawn without compositing). So where the kernel offers no render
// node that this user may open, the views draw without compositing.

#include <filesystem>

namespace vb::platform {

// True when |dri_dir| (the kernel's /dev/dri) holds no render node
// ("renderD…") that this user may read and write, and |force_compositing|
// (the engine's own WEBKIT_FORCE_COMPOSITING_MODE) is not set.
[[nodiscard]] bool draw_without_compositing(const std::filesystem::path& dri_dir, bool force_compositing);

}  // namespace vb::platform
