/*
 * Turns a file's bytes into a scrolling column of pages. A background worker renders one page at a
 * time; the pixels that come back are cut into strips, copied to the display and painted from
 * there. Scrolling, resizing and finished renders lead to schedule(), whose single idle pass takes
 * a new width, drops far pages and starts the next job. The first job also brings the page sizes,
 * so until arrived() has set opened_ there is no layout and zooming does nothing. clear() resets
 * this state, and open() starts with it.
 */
#include "ui/preview/pdf_pages.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

#include <cmath>

#include "core/background.h"
#include "core/module.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

PdfPages::PdfPages() {
    set_hexpand(true);
    set_vexpand(true);
    // Zoomed in, the pages scroll sideways too; the column never asks
    // its window for the width of a page.
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    set_shadow_type(Gtk::SHADOW_NONE);
    addClass(canvas_, "pdf-pages");
    canvas_.signal_draw().connect(sigc::mem_fun(*this, &PdfPages::draw));
    add(canvas_);
    canvas_.show();
    // Scrolling, a new width and a new scale factor change what is near
    // the viewport; one pass from the loop settles all of them.
    get_vadjustment()->signal_value_changed().connect([this] { schedule(); });
    signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        if (allocation.get_width() != width_)
            schedule();
    });
    // Until the canvas is laid out at its new size, the adjustment keeps the old range and would
    // clamp the restored position to it.
    canvas_.signal_size_allocate().connect([this](Gtk::Allocation&) {
        restoreAnchor();
        schedule();
    });
    canvas_.property_scale_factor().signal_changed().connect([this] { schedule(); });
    signal_map().connect([this] { schedule(); });
    // Keyboard users scroll the pages too.
    scrollWithKeys(*this, "PDF");
}

void PdfPages::open(std::shared_ptr<const std::string> bytes) {
    clear();
    bytes_ = std::move(bytes);
    schedule();
}

void PdfPages::clear() {
    jobs_.cancel();
    // The callback of a cancelled job is not relied on for this; left set, the flag would keep
    // startFirst() from asking for the next document's page.
    inFlight_ = false;
    bytes_.reset();
    layout_ = logic::PdfLayout();
    for (Render& render : renders_)
        letGo(render);
    renders_.clear();
    opened_ = false;
    fit_ = true;
    // An anchor left from this document would scroll the next one.
    anchor_.reset();
    get_vadjustment()->set_value(0);
    applySize();
}

// No zoom means fitting the width.
void PdfPages::zoomTo(std::optional<double> zoom) {
    if (!opened_)
        return;
    // The point in the middle of the view stays in the middle.
    const auto vadj = get_vadjustment();
    // Kept as a fraction, since pixel offsets change with the zoom, and taken before place()
    // changes the height. With a value of 400, a view of 200 and a content of 2000 the anchor is
    // 500 / 2000 = 0.25; if the content grows to 4000, restoreAnchor() scrolls to 0.25 * 4000 -
    // 100 = 900.
    const double height = std::max(1, layout_.contentHeight());
    anchor_ = (vadj->get_value() + vadj->get_page_size() / 2) / height;
    fit_ = !zoom.has_value();
    place(fit_ ? logic::PdfLayout::fitZoom(layout_.pages(), width_) : *zoom);
    schedule();
}

// An index outside renders_ answers false, so this can be asked before a document is open. It
// turns false again when letGo() empties the page's render.
bool PdfPages::drawn(int index) const {
    return index >= 0 && index < static_cast<int>(renders_.size()) &&
           renders_[static_cast<std::size_t>(index)].drawn;
}

// Requests made while a pass is waiting join it. The priority ranks ahead of GTK's layout and
// redraw, so a job can be on its way before the next frame.
void PdfPages::schedule() {
    if (pending_.connected())
        return;
    pending_ = Glib::signal_idle().connect(
        [this] {
            update();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

int PdfPages::columnWidth() const {
    const Gtk::Widget* stack = get_parent();
    return stack != nullptr && get_child_visible() ? stack->get_allocated_width()
                                                   : get_allocated_width();
}

void PdfPages::update() {
    const int width = columnWidth();
    // GTK reports a width of 1 for a widget it has not allocated yet, so that is not taken as a
    // real one. When fitting, the new width gives a new zoom; otherwise the user's zoom stays and
    // the pages are only placed again.
    if (width > 1 && width != width_) {
        width_ = width;
        if (opened_)
            place(fit_ ? logic::PdfLayout::fitZoom(layout_.pages(), width_) : layout_.zoom());
    }
    if (!opened_) {
        startFirst();
        return;
    }
    const auto [top, height] = viewport();
    for (int i = 0; i < count(); ++i) {
        if (!layout_.near(i, top, height, 2.0))
            letGo(renders_[static_cast<std::size_t>(i)]);
    }
    startNext();
    preload();
}

std::pair<int, int> PdfPages::viewport() {
    // Until the column has been allocated its adjustment knows no height.
    const auto vadj = get_vadjustment();
    const int height =
        std::max({1, static_cast<int>(vadj->get_page_size()), get_allocated_height()});
    return {static_cast<int>(vadj->get_value()), height};
}

// A render of another zoom or scale factor still counts as present() and is drawn, but fails here,
// so startNext() asks for its successor.
bool PdfPages::current(const Render& render) const {
    return render.present() && render.zoom == layout_.zoom() &&
           render.scale == canvas_.get_scale_factor();
}

// Whatever stops the job here has a later trigger that calls schedule() again: the running job's
// answer, open(), a new allocation or the map signal.
void PdfPages::startFirst() {
    // The first job also measures the pages and fits them into the width,
    // so the first page needs one trip to the worker.
    if (inFlight_ || !bytes_ || width_ <= 1 || !get_mapped())
        return;
    PageJob job;
    job.bytes = bytes_;
    job.page = 0;
    job.sizes = true;
    job.fitWidth = width_;
    job.scale = canvas_.get_scale_factor();
    run(std::move(job));
}

// Starts one job, for the first wanted page without a current render. Its answer calls schedule(),
// which leads back here, until each wanted page is current.
void PdfPages::startNext() {
    if (inFlight_ || !bytes_ || !get_mapped())
        return;
    const auto [top, height] = viewport();
    for (int page : layout_.wanted(top, height)) {
        if (current(renders_[static_cast<std::size_t>(page)]))
            continue;
        PageJob job;
        job.bytes = bytes_;
        job.page = page;
        job.zoom = layout_.zoom();
        job.scale = canvas_.get_scale_factor();
        run(std::move(job));
        return;
    }
}

void PdfPages::run(PageJob job) {
    inFlight_ = true;
    core::runInBackground<RenderedPage>(
        jobs_,
        [job = std::move(job)](const core::StopToken& stop) { return renderPage(job, stop); },
        [this](core::Result<RenderedPage> result) {
            // Reset first, or the pass scheduled below would find a job in flight and start
            // nothing.
            inFlight_ = false;
            // get() throws what failed on the worker. A failure on a later page also ends the
            // whole document, and clear() runs before the signal so that listeners meet an empty
            // column.
            try {
                arrived(std::move(result.get()));
            } catch (const core::ModuleMissing& missing) {
                // A damaged installation: say so instead of the preview.
                g_warning("no preview: %s", missing.what());
                clear();
                rendererMissing_.emit();
                return;
            } catch (...) {
                // A damaged or encrypted PDF, a damaged picture or one no
                // installed loader reads: nothing to show.
                clear();
                unreadable_.emit();
                return;
            }
            schedule();
        });
}

void PdfPages::arrived(RenderedPage page) {
    if (!opened_) {
        opened_ = true;
        layout_ = logic::PdfLayout(std::move(page.sizes));
        renders_.assign(static_cast<std::size_t>(layout_.count()), Render{});
        place(page.zoom);
    }
    // The page indexes renders_ and its height is a divisor below, so both are checked first.
    if (page.page < 0 || page.page >= count() || !page.surface || page.width <= 0 ||
        page.height <= 0)
        return;
    Render& render = renders_[static_cast<std::size_t>(page.page)];
    // This also resets the drawn flag, so the new render is announced by its own pageDrawn_.
    letGo(render);
    // release() hands over the reference, and `true` tells the wrapper that it owns it already;
    // otherwise it would take a second one and the pixels would never be freed.
    render.image = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(page.surface.release(), true));
    render.zoom = page.zoom;
    render.scale = page.scale;
    render.width = page.width;
    render.height = page.height;
    // The bytes behind one logical row (a scale factor of 2 puts two
    // rows of the device there).
    const double rowBytes =
        std::max(1.0, double(cairo_image_surface_get_stride(render.image->cobj())) *
                          cairo_image_surface_get_height(render.image->cobj()) / page.height);
    // With a stride of 3200 and 1100 rows at scale 1, 524288 / 3200 gives 163 rows a strip, hence
    // (1100 + 162) / 163 = 7 strips, the last one 122 rows high. The clamp keeps at least one row,
    // so the division below cannot be by zero.
    render.rows = static_cast<int>(std::clamp(k_strip_bytes / rowBytes, 1.0, double(page.height)));
    render.strips.resize(static_cast<std::size_t>((page.height + render.rows - 1) / render.rows));
    const logic::PageRect& rect = layout_.rects()[static_cast<std::size_t>(page.page)];
    canvas_.queue_draw_area(rect.x, rect.y, rect.width, rect.height);
    preload();
}

void PdfPages::preload() {
    if (preload_.connected())
        return;
    preload_ = Glib::signal_idle().connect(
        [this] {
            // Looked up afresh each round, because a scroll, a new render or clear() may have come
            // between two idle moments.
            const auto [top, height] = viewport();
            for (int index : layout_.wanted(top, height)) {
                Render& render = renders_[static_cast<std::size_t>(index)];
                if (!render.image)
                    continue;
                for (std::size_t strip = 0; strip < render.strips.size(); ++strip) {
                    if (render.strips[strip])
                        continue;
                    render.strips[strip] = copyStrip(render, strip);
                    releaseImage(render);
                    return true;  // one strip per idle moment
                }
            }
            return false;
        },
        Glib::PRIORITY_LOW);
}

// Since the image goes only when no strip is missing, copyStrip() can rely on it for each strip
// still to be copied. From then on present() rests on the strips.
void PdfPages::releaseImage(Render& render) {
    // Once every strip is on the display the worker's pixels can go.
    if (render.image && std::all_of(render.strips.begin(), render.strips.end(),
                                    [](const auto& strip) { return bool(strip); }))
        letGo(std::exchange(render.image, {}));
}

// Only the worker's image is freed in the background; the strips are released right here, on the
// calling thread.
void PdfPages::letGo(Render& render) {
    letGo(std::exchange(render.image, {}));
    render = Render{};
}

void PdfPages::letGo(Cairo::RefPtr<Cairo::Surface> image) {
    if (!image)
        return;
    // The holder is shared so that emptying it frees the pixels on the worker, whichever copy of
    // the lambda goes last. The job runs under freeing_, out of reach of the jobs_.cancel() in
    // clear().
    auto held = std::make_shared<Cairo::RefPtr<Cairo::Surface>>(std::move(image));
    // The work runs even when the column is gone by then; only the
    // (empty) answer is dropped.
    core::runInBackground<bool>(
        freeing_,
        [held](const core::StopToken&) {
            *held = {};
            return true;
        },
        [](core::Result<bool>) {});
}

void PdfPages::place(double zoom) {
    layout_.place(zoom, width_);
    applySize();
    canvas_.queue_draw();
}

void PdfPages::applySize() {
    // Fitting the width never scrolls sideways; a zoomed column may.
    set_policy(fit_ ? Gtk::POLICY_NEVER : Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    // -1 is GTK's value for no request. Requesting the fitted width would keep the column from
    // getting narrower again.
    canvas_.set_size_request(fit_ ? -1 : layout_.contentWidth(), layout_.contentHeight());
}

// Works once per zoom: with the anchor gone, later allocations leave the user's scroll position
// alone.
void PdfPages::restoreAnchor() {
    if (!anchor_)
        return;
    const auto vadj = get_vadjustment();
    vadj->set_value(*anchor_ * layout_.contentHeight() - vadj->get_page_size() / 2);
    anchor_.reset();
}

bool PdfPages::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const gint64 started = g_get_monotonic_time();
    const int width = canvas_.get_allocated_width();
    const int height = canvas_.get_allocated_height();
    canvas_.get_style_context()->render_background(cr, 0, 0, width, height);
    if (!opened_)
        return true;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cr->get_clip_extents(x1, y1, x2, y2);
    // The clip decides what is painted now, the viewport what counts for a page being completely
    // shown; a partial redraw makes them differ.
    const auto [top, seen] = viewport();
    // The column is centred in the canvas, which may be wider than it.
    const int shift = std::max(0, (width - std::max(width_, layout_.contentWidth())) / 2);
    bool copied = false;
    bool deferred = false;
    std::vector<int> firstDrawn;
    for (int index : layout_.visible(static_cast<int>(y1), static_cast<int>(y2 - y1) + 1)) {
        const logic::PageRect& rect = layout_.rects()[static_cast<std::size_t>(index)];
        const double x = rect.x + shift;
        // A hint of a shadow, then the paper.
        cr->set_source_rgba(0, 0, 0, 0.14);
        cr->rectangle(x - 1, rect.y - 1, rect.width + 2, rect.height + 2);
        cr->fill();
        cr->set_source_rgb(1, 1, 1);
        cr->rectangle(x, rect.y, rect.width, rect.height);
        cr->fill();
        Render& render = renders_[static_cast<std::size_t>(index)];
        if (!render.present())
            continue;
        // A render of another zoom stands in, scaled, until its successor comes.
        const double factor = layout_.zoom() / render.zoom;
        bool complete = true;  // every strip in the viewport is on screen
        for (std::size_t strip = 0; strip < render.strips.size(); ++strip) {
            const int stripTop = render.stripTop(strip);
            const int stripHeight = render.stripHeight(strip);
            // Strips are measured at the render's own zoom. At a factor of 1.5 a strip with top
            // 163 and height 163 covers 244.5 to 489 below the page's top.
            const double shownTop = rect.y + stripTop * factor;
            const double shownBottom = shownTop + stripHeight * factor;
            const bool inView = shownTop < top + seen && shownBottom > top;
            if (shownTop >= y2 || shownBottom <= y1) {
                // Not painted this time, but a strip within the viewport must have been copied
                // before for the page to count as drawn.
                complete = complete && (!inView || render.strips[strip]);
                continue;
            }
            if (!render.strips[strip]) {
                // Testing `copied` first lets each frame that needs a strip copy one even when its
                // time is already used up, so the deferred redraws come to an end.
                if (copied && g_get_monotonic_time() - started > k_upload_budget_us) {
                    deferred = true;
                    complete = complete && !inView;
                    continue;
                }
                render.strips[strip] = copyStrip(render, strip);
                copied = true;
            }
            cr->save();
            cr->translate(x, rect.y);
            if (std::abs(factor - 1.0) > 1e-9)
                cr->scale(factor, factor);
            cr->rectangle(0, stripTop, render.width, stripHeight);
            cr->clip();
            cr->set_source(render.strips[strip], 0, stripTop);
            cr->paint();
            cr->restore();
        }
        releaseImage(render);
        if (complete && current(render) && !render.drawn) {
            render.drawn = true;
            firstDrawn.push_back(index);
        }
    }
    // One redraw serves all deferred strips; those copied so far are kept, so the next frame goes
    // on from there.
    if (deferred && !redraw_.connected()) {
        redraw_ = Glib::signal_idle().connect([this] {
            canvas_.queue_draw();
            return false;
        });
    }
    // Emitted after the loop, because a listener that zooms or clears changes the layout and
    // renders the loop refers to.
    for (int index : firstDrawn)
        pageDrawn_.emit(index);
    return true;
}

Cairo::RefPtr<Cairo::Surface> PdfPages::copyStrip(const Render& render, std::size_t index) {
    const int top = render.stripTop(index);
    const int height = render.stripHeight(index);
    const auto window = canvas_.get_window();
    if (!window) {
        auto strip = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, render.width, height);
        paintStrip(Cairo::Context::create(strip), render, top);
        return strip;
    }
    auto strip = window->create_similar_surface(Cairo::CONTENT_COLOR, render.width, height);
    double scaleX = 1, scaleY = 1;
    cairo_surface_get_device_scale(render.image->cobj(), &scaleX, &scaleY);
    // Sized in device pixels, then given the render's device scale: at scale 2 a strip of 800 by
    // 163 gets 1600 by 326 pixels and is still addressed as 800 by 163.
    auto staging = window->create_similar_image_surface(
        Cairo::FORMAT_RGB24, static_cast<int>(std::ceil(render.width * scaleX)),
        static_cast<int>(std::ceil(height * scaleY)), 0);
    cairo_surface_set_device_scale(staging->cobj(), scaleX, scaleY);
    paintStrip(Cairo::Context::create(staging), render, top);
    auto cr = Cairo::Context::create(strip);
    cr->set_source(staging, 0, 0);
    cr->paint();
    return strip;
}

// The negative offset brings row `top` to the surface's first row, and the surface's edge cuts off
// the rest. The source operator replaces pixels instead of blending them.
void PdfPages::paintStrip(const Cairo::RefPtr<Cairo::Context>& cr, const Render& render, int top) {
    cr->set_operator(Cairo::OPERATOR_SOURCE);
    cr->set_source(render.image, 0, -top);
    cr->paint();
}

}  // namespace tavlo::ui
