#include "ui/preview/pdf_render.h"

namespace tavlo::ui {

namespace {

using Entry = const render::Renderer* (*)(int version);

const render::Renderer& renderer() {
    // moduleEntry opens the module once; the renderer it hands out lives as
    // long as the process.
    auto entry =
        reinterpret_cast<Entry>(core::moduleEntry(render::k_module_file, render::k_module_entry));
    const render::Renderer* found = entry(render::k_interface_version);
    if (found == nullptr)
        throw core::ModuleMissing(render::k_module_file,
                                  "was built for another version of the app");
    return *found;
}

}  // namespace

RenderedPage renderPage(const PageJob& job, const core::StopToken& stop) {
    return renderer().renderPage(job, stop);
}

}  // namespace tavlo::ui
