/*
 * Shows GTK's native open and save dialogs without blocking and hands the chosen local paths to a
 * reply. Both kinds are built by create and started by run, which keeps each dialog in a shared
 * set while it is open. The user's response or an abandoned reply takes it out of that set again.
 * Cancelling still answers, with an empty list for open and no path for save. The free functions
 * work out the filter patterns and the folder a save starts in.
 */
#include <glibmm/main.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <cctype>
#include <set>
#include <utility>

#include "native_services.h"
#include "plugin_registrant.h"

namespace tavlo::launcher {
namespace {

// Holds the view by a weak pointer only: the view owns the registry that holds this service, so a
// strong reference would keep both alive forever. GLib writes null into view_ when the view goes,
// so the object must not move, and the destructor withdraws the pointer while the view still
// lives.
class GtkFileDialogs final : public core::FileDialogs {
  public:
    explicit GtkFileDialogs(GtkWidget* view) : view_(view) {
        g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    ~GtkFileDialogs() override {
        if (view_ != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
        }
    }

  protected:
    void showOpen(const std::string& title, const std::vector<core::FileFilter>& filters,
                  core::Reply<Paths> reply) override {
        auto dialog = create(title, GTK_FILE_CHOOSER_ACTION_OPEN);
        dialog->set_select_multiple(true);
        for (const core::FileFilter& filter : filters) {
            auto gtkFilter = Gtk::FileFilter::create();
            gtkFilter->set_name(filter.name);
            // A filter without extensions matches every file.
            if (filter.extensions.empty()) {
                gtkFilter->add_pattern("*");
            }
            for (const std::string& extension : filter.extensions) {
                gtkFilter->add_pattern(caseInsensitivePattern(extension));
            }
            dialog->add_filter(gtkFilter);
        }
        // The first filter added is the active one.
        run(dialog, reply, [reply](Gtk::FileChooserNative& chooser, bool accepted) {
            std::vector<std::string> paths;
            if (accepted) {
                for (const auto& file : chooser.get_files()) {
                    std::string path = file->get_path();
                    // A chosen file without a local path, such as one on a remote mount, gives an
                    // empty string and is left out. The reply can therefore be empty even after
                    // the user accepted.
                    if (!path.empty()) {
                        paths.push_back(std::move(path));
                    }
                }
            }
            reply(std::move(paths));
        });
    }

    void showSave(const std::string& title, const std::string& proposedName,
                  core::Reply<Path> reply) override {
        auto dialog = create(title, GTK_FILE_CHOOSER_ACTION_SAVE);
        dialog->set_do_overwrite_confirmation(true);
        // Where downloads go, not the folder the app happened to start in.
        dialog->set_current_folder(saveFolder());
        dialog->set_current_name(proposedName);
        run(dialog, reply, [reply](Gtk::FileChooserNative& chooser, bool accepted) {
            std::optional<std::string> path;
            if (accepted) {
                std::string chosen = chooser.get_filename();
                if (!chosen.empty()) {
                    path = std::move(chosen);
                }
            }
            reply(std::move(path));
        });
    }

  private:
    Glib::RefPtr<Gtk::FileChooserNative> create(const std::string& title,
                                                GtkFileChooserAction action) {
        GtkWindow* parent = nullptr;
        if (view_ != nullptr) {
            GtkWidget* toplevel = gtk_widget_get_toplevel(view_);
            // For a view that is not in a window yet, GTK returns the topmost widget, which need
            // not be a window. The dialog then has no parent.
            if (GTK_IS_WINDOW(toplevel)) {
                parent = GTK_WINDOW(toplevel);
            }
        }
        // No button labels of our own: GTK's are translated into the
        // language the app shows.
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
        // The wrapper takes over the reference that the constructor returned, so there is nothing
        // to unref here.
        auto dialog = Glib::wrap(native);
        dialog->set_modal(true);
        return dialog;
    }

    // Keeps the dialog alive while it is open; the answer comes from the main
    // loop once the user has decided. A caller that goes away first closes
    // the dialog: nobody would read the answer.
    template <typename T>
    void run(const Glib::RefPtr<Gtk::FileChooserNative>& dialog, const core::Reply<T>& reply,
             std::function<void(Gtk::FileChooserNative&, bool accepted)> answer) {
        open_->insert(dialog);
        Gtk::FileChooserNative* chooser = dialog.operator->();
        // The response handler is stored in the dialog itself, so it holds the dialog as a plain
        // pointer and the set weakly. Strong references would form a cycle from dialog to handler
        // and back, and the dialog would never be freed.
        std::weak_ptr<OpenDialogs> open = open_;
        dialog->signal_response().connect(
            [chooser, open, answer = std::move(answer)](int response) {
                answer(*chooser, response == GTK_RESPONSE_ACCEPT);
                release(open, chooser);
            });
        reply.onAbandoned([chooser, open] {
            // The plain pointer may be used only while the set still holds the dialog. After a
            // response the dialog has left the set, and after this service is destroyed the lock
            // fails; in both cases there is nothing to close.
            if (auto held = open.lock(); held && contains(*held, chooser)) {
                chooser->hide();
                release(open, chooser);
            }
        });
        dialog->show();
    }

    using OpenDialogs = std::set<Glib::RefPtr<Gtk::FileChooserNative>>;

    static bool contains(const OpenDialogs& dialogs, Gtk::FileChooserNative* chooser) {
        for (const auto& held : dialogs) {
            if (held.operator->() == chooser)
                return true;
        }
        return false;
    }

    static void release(const std::weak_ptr<OpenDialogs>& open, Gtk::FileChooserNative* chooser) {
        auto held = open.lock();
        if (!held) {
            return;
        }
        for (auto it = held->begin(); it != held->end(); ++it) {
            if (it->operator->() == chooser) {
                // Released once the signal has returned, never inside it.
                Glib::signal_idle().connect_once([last = *it] {});
                // The idle callback has copied the reference by now, so erasing it here does not
                // destroy the dialog. The iterator is invalid afterwards, hence the break.
                held->erase(it);
                break;
            }
        }
    }

    GtkWidget* view_;
    std::shared_ptr<OpenDialogs> open_ = std::make_shared<OpenDialogs>();
};

}  // namespace

// Only letters get a two-case bracket: "7z" gives "*.7[zZ]" and "tar.gz" gives
// "*.[tT][aA][rR].[gG][zZ]". A literal "[" becomes "[[]".
std::string caseInsensitivePattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // The character functions are undefined for negative values, which a plain char can have
        // for bytes above 127.
        auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Glob characters in an extension stand for themselves.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::string saveFolder(const char* downloads, const std::string& home) {
    // GLib returns null when no Downloads directory is configured, and a configured one may have
    // been deleted, so both are checked. The home folder is returned unchecked.
    if (downloads != nullptr && *downloads != '\0' && g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
        return downloads;
    }
    return home;
}

std::string saveFolder() {
    return saveFolder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

std::shared_ptr<core::FileDialogs> makeGtkFileDialogs(GtkWidget* view) {
    return std::make_shared<GtkFileDialogs>(view);
}

void registerFileDialogsPlugin(PluginRegistrar& registrar) {
    // The dialogs are gtkmm objects; the wrappers need their tables first.
    Gtk::Main::init_gtkmm_internals();
    registrar.registry().fileDialogs = makeGtkFileDialogs(registrar.view());
}

}  // namespace tavlo::launcher
