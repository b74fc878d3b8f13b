#pragma once

// The app's side of the document renderer (render/renderer.h): renderPage
// opens the renderer module the first time a page is wanted, on the worker
// that wants it, so neither start-up nor the main loop waits for poppler's
// libraries to load. The module tells a PDF from a picture by the bytes.

#include "core/module.h"
#include "render/renderer.h"

namespace tavlo::ui {

using render::PageJob;
using render::RenderedPage;
using render::SurfacePtr;

// Runs the job in the renderer module; throws render::DocumentError when the
// bytes cannot be opened and core::ModuleMissing when the module cannot be
// (a damaged installation).
RenderedPage renderPage(const PageJob& job, const core::StopToken& stop);

}  // namespace tavlo::ui
