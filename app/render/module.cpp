// The renderer module's entry point: the one symbol it exports
// (exports.map), handing the app the renderer when both were built against
// the same contract.

#include "logic/file_format.h"
#include "render/image_render.h"
#include "render/pdf_render.h"
#include "render/renderer.h"

namespace tavlo::render {
namespace {

class ModuleRenderer final : public Renderer {
  public:
    RenderedPage renderPage(const PageJob& job, const core::StopToken& stop) const override {
        // By what the bytes are, not by the file's name.
        const logic::FileFormat format = logic::detectFormat(*job.bytes);
        if (format == logic::FileFormat::Pdf)
            return renderPdfPage(job, stop);
        if (logic::isPicture(format))
            return renderPicture(job, format, stop);
        throw DocumentError("neither a PDF nor a picture");
    }
};

}  // namespace
}  // namespace tavlo::render

extern "C" const tavlo::render::Renderer* tavlo_render_module(int version) {
    static const tavlo::render::ModuleRenderer renderer;
    return version == tavlo::render::k_interface_version ? &renderer : nullptr;
}
