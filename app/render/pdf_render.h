#pragma once

// PDF pages with poppler, inside the renderer module. Since poppler builds
// some process-wide state lazily and unguarded, the poppler work of all jobs
// of the process takes one lock: two previews never render at the same moment.

#include "render/renderer.h"

namespace tavlo::render {

RenderedPage renderPdfPage(const PageJob& job, const core::StopToken& stop);

}  // namespace tavlo::render
