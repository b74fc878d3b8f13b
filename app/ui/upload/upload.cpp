/*
 * Turns dropped or picked paths into upload jobs and sends them to the server one at a time while
 * a list shows how each one fares. Paths go through add, listNext and append into jobs_, and from
 * there run, nextJob and send form a chain in which the end of one job starts the next. The list
 * store holds just job ids: the cell functions look the job up in jobs_ at drawing time, so a
 * change of state needs no more than a row_changed. New rows enter the list in slices from an idle
 * handler, apart from the sending, so a job can run or finish before its row exists.
 */
#include "ui/upload/upload.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/icontheme.h>

#include <cstdio>

#include "core/background.h"
#include "core/i18n.h"
#include "ui/state/app_state.h"

namespace tavlo::ui {

namespace {

// One drop that reaches the page both through its drop zone and through the
// frame's window-wide target arrives twice within this time; a user cannot
// drag the same files twice that fast.
constexpr gint64 k_same_drop_us = 1500 * 1000;
// Rows put into the list per turn of the main loop: a folder of thousands of
// files fills the list over a few frames instead of stalling one.
constexpr std::size_t k_rows_per_turn = 200;
constexpr int k_icon_size = 20;

// Rejected and Error share the symbol after the switch. Running lands there too, but renderIcon
// shows the spinner for it and does not ask for an icon.
const char* iconName(logic::JobStatus status) {
    switch (status) {
        case logic::JobStatus::Waiting:
            return "document-open-recent-symbolic";  // a clock
        case logic::JobStatus::Accepted:
            return "object-select-symbolic";
        case logic::JobStatus::Duplicate:
            return "edit-copy-symbolic";
        case logic::JobStatus::Running:
        case logic::JobStatus::Rejected:
        case logic::JobStatus::Error:
            break;
    }
    return "dialog-error-symbolic";
}

// The colour of a named role of the theme; the text colour when the theme
// does not name it.
Gdk::RGBA roleColour(Gtk::Widget& widget, const char* role) {
    auto style = widget.get_style_context();
    Gdk::RGBA colour;
    if (!style->lookup_color(role, colour))
        colour = style->get_color(style->get_state());
    return colour;
}

// GDK gives each channel as 16 bits and the shift keeps the upper 8: 65535 becomes 255 and prints
// as FF. The buffer fits exactly: one '#', six digits and the closing zero.
std::string hex(const Gdk::RGBA& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.get_red_u() >> 8,
                  colour.get_green_u() >> 8, colour.get_blue_u() >> 8);
    return text;
}

// Both ways a drop can arrive pass through here before firstArrival, so the two lists are compared
// in the same form and a drop of nothing but empty paths adds no job.
std::vector<std::string> withoutEmpty(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& path) { return path.empty(); });
    return paths;
}

}  // namespace

UploadPage::UploadPage(AppState& state)
    : Page(state, PageKind::Upload),
      store_(Gtk::ListStore::create(columns_)),
      compact_(*this, [this](bool compact) { applyLayout(compact); }) {
    // The widgets must be set up before the first look at the tenants, because updateTenants fills
    // the selector and shows or hides rows.
    build();
    // Initial tenant, then whatever the frame received before this page was made.
    follow([this] {
        updateTenants();
        takeDropped();
    });
    // Needed for a user without tenants: updateTenants then finds its empty list unchanged and
    // returns early, so the "no tenant" text would not get its visibility from there.
    updateControls();
    applyLayout(false);
}

UploadPage::~UploadPage() {
    // No drop may reach a page that is going away.
    dropTarget_.reset();
}

void UploadPage::build() {
    clear_ = Gtk::manage(new Gtk::Button());
    addClass(*clear_, "text");
    bindButton(*clear_, "upload.clear");
    setCommand(*clear_, actions().add({"clear", "upload.clear", {}}, [this] { clearFinished(); }));
    header().addAction(*clear_);
    // Keeps a later show_all from revealing the button; updateControls alone decides, by whether
    // there are finished jobs.
    clear_->set_no_show_all(true);

    content_.set_spacing(12);
    tenantRow_.set_spacing(12);
    into_.set_xalign(0.0F);
    into_.set_mnemonic_widget(tenantBox_);
    bindText(into_, "upload.into");
    translate(tenantBox_, [this] { setAccessibleName(tenantBox_, core::t("upload.into")); });
    // Refilling the selector in updateTenants also emits this signal. Without the guard, those
    // passing states would overwrite the tenant that was just settled. An empty text means that no
    // entry is active, and the earlier choice then stays.
    keep(tenantBox_.signal_changed().connect([this] {
        if (updatingTenants_)
            return;
        const Glib::ustring chosen = tenantBox_.get_active_text();
        if (!chosen.empty())
            tenant_ = chosen;
    }));
    tenantRow_.pack_start(into_, false, false);
    tenantRow_.pack_start(tenantBox_, false, false);
    content_.pack_start(tenantRow_, false, false);
    wrapLabel(noTenant_);
    bindText(noTenant_, "upload.no_tenant");
    content_.pack_start(noTenant_, false, false);

    addClass(zone_, "drop-zone");
    zoneInner_.set_spacing(8);
    zoneInner_.set_valign(Gtk::ALIGN_CENTER);
    zoneInner_.set_margin_top(16);
    zoneInner_.set_margin_bottom(16);
    zoneInner_.set_margin_start(16);
    zoneInner_.set_margin_end(16);
    cloud_.set_from_icon_name("document-send-symbolic", Gtk::ICON_SIZE_DIALOG);
    cloud_.set_pixel_size(40);
    addClass(cloud_, "dim-label");
    wrapLabel(dropText_, 0.5F);
    dropText_.set_justify(Gtk::JUSTIFY_CENTER);
    bindText(dropText_, "upload.drop");
    translate(zone_, [this] { setAccessibleName(zone_, core::t("upload.drop")); });
    addClass(pick_, "outlined");
    pick_.set_halign(Gtk::ALIGN_CENTER);
    bindButton(pick_, "upload.pick");
    setCommand(pick_, actions().add({"pick", "upload.pick", {"<Control>o"}}, [this] { pick(); }));
    zoneInner_.pack_start(cloud_, false, false);
    zoneInner_.pack_start(dropText_, false, false);
    zoneInner_.pack_start(pick_, false, false);
    zone_.pack_start(zoneInner_, true, true);
    content_.pack_start(zone_, false, false);

    core::DropHandlers handlers;
    handlers.enter = [this] { setDragging(true); };
    handlers.leave = [this] { setDragging(false); };
    // The highlight is taken off here as well, so it does not depend on a leave following the
    // drop. The paths are then compared with a recent arrival through the frame before they become
    // jobs.
    handlers.drop = [this](std::vector<std::string> paths) {
        setDragging(false);
        paths = withoutEmpty(std::move(paths));
        if (!paths.empty() && firstArrival(paths, DropSource::Zone))
            add(std::move(paths));
    };
    dropTarget_ = core::dropTargets().attach(static_cast<core::NativeWidget>(zone_.gobj()),
                                             std::move(handlers));

    jobList_.set_model(store_);
    jobList_.set_headers_visible(false);
    jobList_.set_enable_search(false);
    jobList_.get_selection()->set_mode(Gtk::SELECTION_NONE);
    // Spinner and symbol take the same 28 by 20 pixels and just one of them is visible in a row,
    // so the text does not shift when a job starts or ends.
    spinnerCell_.set_fixed_size(k_icon_size + 8, k_icon_size);
    iconCell_.set_fixed_size(k_icon_size + 8, k_icon_size);
    textCell_.property_ellipsize() = Pango::ELLIPSIZE_END;
    textCell_.set_padding(4, 6);
    column_.pack_start(spinnerCell_, false);
    column_.pack_start(iconCell_, false);
    column_.pack_start(textCell_, true);
    // Both cells use the same function, which tells them apart by the renderer's address and makes
    // one visible exactly when the other is not.
    column_.set_cell_data_func(
        spinnerCell_, [this](Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& row) {
            renderIcon(cell, row);
        });
    column_.set_cell_data_func(
        iconCell_, [this](Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& row) {
            renderIcon(cell, row);
        });
    column_.set_cell_data_func(
        textCell_, [this](Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& row) {
            renderText(cell, row);
        });
    // Fixed height mode, switched on below, requires every column of the view to have fixed
    // sizing.
    column_.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    column_.set_expand(true);
    jobList_.append_column(column_);
    // Rows of one height let the list show thousands of jobs without
    // measuring each.
    jobList_.set_fixed_height_mode(true);
    // The caches are merely emptied here; icon and renderText fill them again with the new colours
    // when rows are next drawn.
    keep(jobList_.signal_style_updated().connect([this] {
        // Another theme (light, dark): the symbols' and the subtitles' colours follow.
        icons_.clear();
        dimColour_.clear();
    }));
    translate(jobList_, [this] {
        setAccessibleName(jobList_, core::t("nav.upload"));
        jobList_.queue_draw();
    });
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_can_focus(false);
    scroll_.add(jobList_);
    // An empty list is nothing to go to.
    jobList_.set_can_focus(false);
    keep(store_->signal_row_inserted().connect(
        [this](const Gtk::TreeModel::Path&, const Gtk::TreeModel::iterator&) {
            jobList_.set_can_focus(true);
        }));
    // Looks at what is left after the deletion, so focus is given up only with the last row.
    keep(store_->signal_row_deleted().connect([this](const Gtk::TreeModel::Path&) {
        jobList_.set_can_focus(!store_->children().empty());
    }));
    content_.pack_start(scroll_, true, true);
    pack_start(content_, true, true);
    show_all_children();
    // Set after show_all_children on purpose: from here on updateControls decides which of the two
    // is visible, and a later show_all does not bring both back.
    tenantRow_.set_no_show_all(true);
    noTenant_.set_no_show_all(true);
}

// --- tenants and drops ---

void UploadPage::updateTenants() {
    std::vector<std::string> tenants = state().tenants("editor");
    // Leaves the selector alone when nothing changed, so an open or focused selector is not
    // rebuilt on each notice. The second half lets the work go on if there are tenants but none is
    // chosen yet.
    if (tenants == tenants_ && (tenant_ || tenants.empty()))
        return;
    tenants_ = std::move(tenants);
    auto contains = [this](const std::optional<std::string>& code) {
        return code && std::find(tenants_.begin(), tenants_.end(), *code) != tenants_.end();
    };
    // The tenant chosen here stays; at first the one of the last upload, while
    // the user may still upload there.
    if (!contains(tenant_)) {
        if (contains(state().config.last_tenant))
            tenant_ = state().config.last_tenant;
        else if (!tenants_.empty())
            tenant_ = tenants_.front();
        else
            tenant_.reset();
    }
    // remove_all and set_active both emit the changed signal; the flag keeps the handler from
    // taking them for a choice of the user.
    updatingTenants_ = true;
    tenantBox_.remove_all();
    for (const std::string& code : tenants_)
        tenantBox_.append(code);
    if (tenant_) {
        // The search cannot fail: the step above left tenant_ either empty or equal to an entry of
        // tenants_, so the distance is a valid index.
        const auto it = std::find(tenants_.begin(), tenants_.end(), *tenant_);
        tenantBox_.set_active(static_cast<int>(it - tenants_.begin()));
    }
    updatingTenants_ = false;
    updateControls();
}

void UploadPage::takeDropped() {
    if (state().dropped.empty())
        return;
    std::vector<std::string> paths = std::move(state().dropped);
    // A moved-from vector has no promised content. Clearing it makes sure that the next state
    // change does not find the same paths again.
    state().dropped.clear();
    paths = withoutEmpty(std::move(paths));
    if (!paths.empty() && firstArrival(paths, DropSource::Frame))
        add(std::move(paths));
}

// Only the same paths in the same order from the other source count as a repeat. If a drop comes
// from the zone at 0 s and from the frame at 0.2 s, the second gives false; at 2 s it would be a
// new drop.
bool UploadPage::firstArrival(const std::vector<std::string>& paths, DropSource source) {
    const gint64 now = g_get_monotonic_time();
    if (recentDrop_ && recentDrop_->source != source && recentDrop_->paths == paths &&
        now - recentDrop_->at < k_same_drop_us) {
        // The pair is complete, so the record goes. Otherwise the next real drop of the same files
        // could be held against it and lost.
        recentDrop_.reset();
        return false;
    }
    recentDrop_ = RecentDrop{paths, source, now};
    return true;
}

void UploadPage::setDragging(bool dragging) {
    dragging_ = dragging;
    auto style = zone_.get_style_context();
    if (dragging)
        style->add_class("dragging");
    else
        style->remove_class("dragging");
}

void UploadPage::pick() {
    const std::vector<core::FileFilter> filters = {
        {core::t("upload.type_documents"), logic::acceptedExtensions()},
        {core::t("upload.type_all"), {}},
    };
    core::fileDialogs().openFiles(
        scope(), core::t("upload.pick"), filters,
        [this](std::vector<std::string> paths) { add(std::move(paths)); });
}

// --- jobs ---

void UploadPage::add(std::vector<std::string> paths) {
    // Queued rather than listed at once, because an earlier addition may still be on the worker
    // thread; its completion calls listNext again.
    pendingAdds_.push_back(std::move(paths));
    listNext();
}

void UploadPage::listNext() {
    // One listing at a time, so jobs keep the order in which they were added.
    if (listing_ || pendingAdds_.empty())
        return;
    listing_ = true;
    // Shared by the worker and the completion: the worker reads the paths and leaves them
    // unchanged, so they are still there as the fallback if the listing fails.
    auto given = std::make_shared<std::vector<std::string>>(std::move(pendingAdds_.front()));
    pendingAdds_.pop_front();
    core::runInBackground<std::vector<std::string>>(
        scope(),
        [given](const core::StopToken& stop) {
            return logic::uploadPaths(*given, [&stop] { return stop.stopRequested(); });
        },
        [this, given](core::Result<std::vector<std::string>> found) {
            listing_ = false;
            try {
                // A failed listing is thrown by get() and so reaches the catch below.
                append(std::move(found.get()));
            } catch (...) {
                // Nothing is lost: the paths become jobs as they came.
                append(*given);
            }
            // Every addition starts a run, also one that added nothing.
            run();
            // Comes after run() so that a run started there has already fixed its list; jobs from
            // the next listing are not part of it.
            listNext();
        });
}

// Jobs exist in jobs_ from here on and can be sent at once, while their rows wait in unshown_. An
// idle handler that is still connected picks up the new ids too, so a second one is not started.
void UploadPage::append(std::vector<std::string> paths) {
    const std::vector<std::uint64_t> ids = jobs_.add(std::move(paths));
    unshown_.insert(unshown_.end(), ids.begin(), ids.end());
    if (!unshown_.empty() && !showing_.connected()) {
        // Below the redraws' priority, so frames come between the slices.
        showing_ =
            Glib::signal_idle().connect([this] { return showSome(); }, Glib::PRIORITY_DEFAULT_IDLE);
    }
    updateControls();
}

// With 450 new jobs the turns add 200, 200 and 50 rows. The last one returns false, which removes
// the idle handler, and append connects a new one when needed. Ids of cleared jobs count towards
// the slice as well.
bool UploadPage::showSome() {
    for (std::size_t n = 0; n < k_rows_per_turn && !unshown_.empty(); ++n) {
        const std::uint64_t id = unshown_.front();
        unshown_.pop_front();
        if (jobs_.find(id) == nullptr)
            continue;                                            // cleared before it was shown
        const Gtk::TreeModel::iterator row = store_->prepend();  // newest first
        (*row)[columns_.id] = id;
        // Iterators of a ListStore stay valid while their row exists, whatever is inserted or
        // removed around it, so they can be kept here for updateRow and clearFinished.
        rows_[id] = row;
    }
    return !unshown_.empty();
}

// Without waiting jobs the run still starts and ends at once through nextJob, including the poll
// in endRun. running_ is set first, so a call that comes in between is turned away.
void UploadPage::run() {
    if (running_ || !tenant_)
        return;
    running_ = true;
    state().rememberTenant(*tenant_);
    // The run keeps its tenant and its jobs, whatever the page does meanwhile.
    runTenant_ = *tenant_;
    runJobs_ = jobs_.waiting();
    runNext_ = 0;
    updateControls();
    nextJob();
}

// Starts at most one job and returns; the completion of its read or upload calls back here for the
// next. The status is checked again because the ids were collected when the run began, and a job
// may have gone or changed since.
void UploadPage::nextJob() {
    while (runNext_ < runJobs_.size()) {
        const std::uint64_t id = runJobs_[runNext_++];
        const logic::Job* job = jobs_.find(id);
        if (job == nullptr || job->status != logic::JobStatus::Waiting)
            continue;
        setJob(id, logic::JobStatus::Running);
        // The worker gets its own copy of the path and does not touch the job list, which belongs
        // to the page.
        core::runInBackground<std::string>(
            scope(),
            [path = job->path](const core::StopToken&) { return logic::readWholeFile(path); },
            [this, id](core::Result<std::string> content) {
                if (!content.ok()) {
                    jobFailed(id, content.error());
                    return;
                }
                send(id, std::move(content.get()));
            });
        return;
    }
    endRun(true);
}

// Uses runTenant_, not tenant_, so each file of a run goes to the tenant it began with even if the
// tenant list changes in between.
void UploadPage::send(std::uint64_t id, std::string content) {
    const logic::Job* job = jobs_.find(id);  // running jobs are never removed
    std::vector<core::UploadFile> files;
    files.push_back({logic::jobTitle(*job), std::move(content)});
    // The request holds its own copy of the bytes; this one goes at once.
    state().call(scope(), &core::TavloApi::upload, runTenant_, files,
                 [this, id](core::Result<std::vector<core::Json>> results) {
                     if (!results.ok()) {
                         jobFailed(id, results.error());
                         return;
                     }
                     const logic::Verdict verdict = logic::verdictOf(results.get());
                     setJob(id, verdict.status, verdict.detail);
                     nextJob();
                 });
}

// Serves both a file that could not be read and a request that failed. When the failure ends the
// run, the jobs behind it are left untouched: they still wait and the next run takes them.
void UploadPage::jobFailed(std::uint64_t id, std::exception_ptr error) {
    const logic::FailureVerdict failure = logic::verdictOfFailure(error);
    setJob(id, failure.verdict.status, failure.verdict.detail);
    if (failure.endsRun)
        endRun(false);
    else
        nextJob();
}

void UploadPage::endRun(bool completed) {
    running_ = false;
    runJobs_.clear();
    runNext_ = 0;
    updateControls();
    // An expired sign-in ends the run without a poll: nobody is signed in.
    if (completed)
        state().poll();
}

// A finished job may have no row yet. It is skipped here, and showSome drops its id later because
// jobs_ no longer knows it.
void UploadPage::clearFinished() {
    for (const std::uint64_t id : jobs_.clearFinished()) {
        const auto row = rows_.find(id);
        if (row == rows_.end())
            continue;
        // The row is erased through the stored iterator, so this has to come before the entry that
        // holds it is removed.
        store_->erase(row->second);
        rows_.erase(row);
    }
    updateControls();
}

// Every change of a job's state goes through here, which keeps the row, the clear button and the
// spinner's timer in step with it. The timer lives just as long as a job is running: Running
// starts it, and the next state of that same job stops it.
void UploadPage::setJob(std::uint64_t id, logic::JobStatus status,
                        std::optional<std::string> detail) {
    jobs_.set(id, status, std::move(detail));
    if (status == logic::JobStatus::Running) {
        sending_ = id;
        if (!spin_.connected()) {
            spin_ = Glib::signal_timeout().connect(
                [this] {
                    // The pulse is the animation's frame number, read by renderIcon. Every 80 ms
                    // it moves on, and just the running job's row is drawn again.
                    ++spinnerPulse_;
                    if (sending_)
                        updateRow(*sending_);
                    return true;
                },
                80);
        }
    } else if (sending_ == id) {
        sending_.reset();
        spin_.disconnect();
    }
    updateRow(id);
    updateControls();
}

bool UploadPage::focusFirst() {
    Gtk::Widget& first = tenantRow_.get_visible() ? static_cast<Gtk::Widget&>(tenantBox_)
                                                  : static_cast<Gtk::Widget&>(pick_);
    // On a page that is not on screen the focus would go nowhere, so the caller is told that
    // nothing was focused.
    if (!first.get_mapped())
        return false;
    first.grab_focus();
    return true;
}

// The store's data does not change; the signal makes the view call the cell functions again. A job
// whose row is still to come needs nothing, as its row will be drawn with the state of that
// moment.
void UploadPage::updateRow(std::uint64_t id) {
    const auto row = rows_.find(id);
    if (row != rows_.end())
        store_->row_changed(store_->get_path(row->second), row->second);
}

// Derives visibility and sensitivity afresh from the page's fields, so it can be called after any
// change and as often as wanted.
void UploadPage::updateControls() {
    const bool canUpload = !tenants_.empty();
    tenantRow_.set_visible(canUpload);
    noTenant_.set_visible(!canUpload);
    tenantBox_.set_sensitive(!running_);
    actions().setEnabled("pick", canUpload);
    clear_->set_visible(jobs_.anyFinished());
}

std::vector<std::pair<std::string, std::string>> UploadPage::shownJobs() const {
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& row : store_->children()) {
        const guint64 id = row[columns_.id];
        if (const logic::Job* job = jobs_.find(id))
            shown.emplace_back(logic::jobTitle(*job), logic::jobSubtitle(*job));
    }
    return shown;
}

// --- the list's cells ---

void UploadPage::renderIcon(Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& row) {
    // One renderer draws all rows, so each call must set visibility anew; a value left from the
    // previous row would show up in this one. A row without a job is drawn as waiting.
    const logic::Job* job = jobs_.find((*row)[columns_.id]);
    const logic::JobStatus status = job ? job->status : logic::JobStatus::Waiting;
    const bool running = status == logic::JobStatus::Running;
    if (cell == &spinnerCell_) {
        spinnerCell_.property_visible() = running;
        spinnerCell_.property_active() = running;
        spinnerCell_.property_pulse() = spinnerPulse_;
        return;
    }
    iconCell_.property_visible() = !running;
    if (!running)
        iconCell_.property_pixbuf() = icon(status);
}

void UploadPage::renderText(Gtk::CellRenderer*, const Gtk::TreeModel::iterator& row) {
    const logic::Job* job = jobs_.find((*row)[columns_.id]);
    if (job == nullptr) {
        textCell_.property_markup() = "";
        return;
    }
    if (dimColour_.empty())
        dimColour_ = hex(roleColour(jobList_, "on_surface_variant"));
    // Title and subtitle are escaped because the cell reads markup: a file named "a<b.pdf" would
    // otherwise make the text invalid. The line break gives each job two lines, in keeping with
    // the list's fixed row height.
    textCell_.property_markup() = Glib::Markup::escape_text(logic::jobTitle(*job)) +
                                  "\n<span size=\"small\" foreground=\"" + dimColour_ + "\">" +
                                  Glib::Markup::escape_text(logic::jobSubtitle(*job)) + "</span>";
}

// One picture per status is made at first use and shared by its rows. A null result is stored as
// well, so a symbol missing from the theme is not looked up on every draw; a style change empties
// the cache and allows another try.
Glib::RefPtr<Gdk::Pixbuf> UploadPage::icon(logic::JobStatus status) {
    if (const auto cached = icons_.find(status); cached != icons_.end())
        return cached->second;
    const char* role = "on_surface_variant";
    if (status == logic::JobStatus::Accepted)
        role = "primary";
    else if (status == logic::JobStatus::Duplicate)
        role = "tertiary";
    else if (status == logic::JobStatus::Rejected || status == logic::JobStatus::Error)
        role = "error";
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    const Gtk::IconInfo info = Gtk::IconTheme::get_default()->lookup_icon(
        iconName(status), k_icon_size, Gtk::ICON_LOOKUP_FORCE_SIZE);
    if (info) {
        const Gdk::RGBA colour = roleColour(jobList_, role);
        bool symbolic = false;
        try {
            // The same colour is passed for the foreground and for the success, warning and error
            // parts, so the symbol comes out in one colour. The symbolic flag is a required output
            // that is not used here.
            pixbuf = info.load_symbolic(colour, colour, colour, colour, symbolic);
        } catch (const Glib::Error&) {
            // Without its symbol the row still tells its state in words.
        }
    }
    icons_[status] = pixbuf;
    return pixbuf;
}

void UploadPage::applyLayout(bool compact) {
    setPageMargins(content_, compact);
    content_.set_margin_top(compact ? 4 : 0);
    content_.set_margin_bottom(compact ? 8 : 16);
}

}  // namespace tavlo::ui
