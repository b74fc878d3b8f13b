#pragma once

// The upload page: files and folders dropped on its drop zone (or anywhere
// on the wide window, handed over by the frame) or chosen in the file
// dialog become jobs, which are sent one after another, one file per
// request, into the inbox of the chosen tenant. Each job shows whether it
// waits, runs, or what the server made of it.
//
// Folders are listed on a worker thread, so a folder of thousands of files
// never stalls the window; each file is read on a worker thread right before
// it is sent, so only one file is in memory at a time. One run at a time:
// files added while a run goes wait for the next one, which the next
// addition starts.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrendererspinner.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/treeview.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/platform.h"
#include "logic/upload.h"
#include "ui/foundation/connections.h"
#include "ui/foundation/page_column.h"
#include "ui/frame/pages.h"
#include "ui/foundation/widgets.h"

namespace tavlo::ui {

class UploadPage : public Page {
  public:
    explicit UploadPage(AppState& state);
    ~UploadPage() override;

    // Turns paths into jobs (folders listed) and starts a run when a tenant
    // is chosen.
    void add(std::vector<std::string> paths);
    // The file dialog; its choice goes to add().
    void pick();
    // Sends the waiting jobs, unless a run is going or no tenant is chosen.
    void run();
    // Removes the finished jobs.
    void clearFinished();

    const std::optional<std::string>& tenant() const { return tenant_; }
    bool running() const { return running_; }
    bool dragging() const { return dragging_; }
    // Additions still being listed, or not yet all in the list.
    bool listing() const { return listing_ || !pendingAdds_.empty() || !unshown_.empty(); }
    const logic::UploadJobs& jobs() const { return jobs_; }
    // The jobs as the list shows them, newest first: title and subtitle.
    std::vector<std::pair<std::string, std::string>> shownJobs() const;

    Gtk::ComboBoxText& tenantSelector() { return tenantBox_; }
    const Gtk::Label& noTenantText() const { return noTenant_; }
    Gtk::Widget& dropZone() { return zone_; }
    Gtk::Button& pickButton() { return pick_; }
    Gtk::Button& clearButton() { return *clear_; }
    Gtk::TreeView& jobList() { return jobList_; }

  protected:
    // The tenant selector when there is a choice, else the pick button.
    bool focusFirst() override;

  private:
    enum class DropSource { Zone, Frame };
    struct RecentDrop {
        std::vector<std::string> paths;
        DropSource source;
        gint64 at = 0;
    };
    struct Columns : Gtk::TreeModelColumnRecord {
        Gtk::TreeModelColumn<guint64> id;
        Columns() { add(id); }
    };

    void build();
    void updateTenants();
    void takeDropped();
    // False when the same drop already arrived through the other way.
    bool firstArrival(const std::vector<std::string>& paths, DropSource source);
    void listNext();
    void append(std::vector<std::string> paths);
    // Puts the next slice of new jobs into the list; true while some are left.
    bool showSome();
    void nextJob();
    void send(std::uint64_t id, std::string content);
    void jobFailed(std::uint64_t id, std::exception_ptr error);
    void endRun(bool completed);
    void setJob(std::uint64_t id, logic::JobStatus status, std::optional<std::string> detail = {});
    void updateRow(std::uint64_t id);
    void updateControls();
    void setDragging(bool dragging);
    void renderIcon(Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& row);
    void renderText(Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& row);
    Glib::RefPtr<Gdk::Pixbuf> icon(logic::JobStatus status);
    void applyLayout(bool compact);

    logic::UploadJobs jobs_;
    std::optional<std::string> tenant_;
    std::vector<std::string> tenants_;
    bool running_ = false;
    bool dragging_ = false;
    bool listing_ = false;
    bool updatingTenants_ = false;
    std::deque<std::vector<std::string>> pendingAdds_;
    std::optional<RecentDrop> recentDrop_;
    // The run: its tenant and the jobs it took, in list order.
    std::string runTenant_;
    std::vector<std::uint64_t> runJobs_;
    std::size_t runNext_ = 0;
    std::optional<std::uint64_t> sending_;
    unsigned spinnerPulse_ = 0;

    Gtk::Button* clear_ = nullptr;  // in the header, which owns it
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box tenantRow_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Label into_;
    Gtk::ComboBoxText tenantBox_;
    Gtk::Label noTenant_;
    Gtk::Box zone_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box zoneInner_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Image cloud_;
    Gtk::Label dropText_;
    Gtk::Button pick_;
    Gtk::ScrolledWindow scroll_;
    Columns columns_;
    Glib::RefPtr<Gtk::ListStore> store_;
    Gtk::TreeView jobList_;
    Gtk::TreeViewColumn column_;
    Gtk::CellRendererSpinner spinnerCell_;
    Gtk::CellRendererPixbuf iconCell_;
    Gtk::CellRendererText textCell_;
    std::unordered_map<std::uint64_t, Gtk::TreeModel::iterator> rows_;
    std::deque<std::uint64_t> unshown_;  // jobs whose rows are still to come
    ScopedConnection showing_;
    std::map<logic::JobStatus, Glib::RefPtr<Gdk::Pixbuf>> icons_;
    std::string dimColour_;
    ScopedConnection spin_;
    std::unique_ptr<core::DropTarget> dropTarget_;
    CompactWatch compact_;
};

}  // namespace tavlo::ui
