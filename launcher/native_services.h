#pragma once

// The GTK/GIO implementations of the desktop services the app calls.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "core/platform.h"

namespace tavlo::launcher {

// text/uri-list drop targets on any widget.
std::shared_ptr<core::DropTargets> makeGtkDropTargets();

// Native file choosers (the desktop portal where there is one), modal to the
// top-level window of `view`.
std::shared_ptr<core::FileDialogs> makeGtkFileDialogs(GtkWidget* view);

// The folder a save dialog starts in: `downloads` (the user's Downloads
// folder, the XDG user directory) when it names a folder, else `home`.
std::string saveFolder(const char* downloads, const std::string& home);
// The same for this user.
std::string saveFolder();

// Desktop notifications through libnotify, set up as "Tavlo".
std::shared_ptr<core::Notifier> makeDesktopNotifier();

// The desktop's default handler of a URL (the browser for http and https).
std::shared_ptr<core::UrlLauncher> makeGioUrlLauncher();

// The local paths of the file:// URIs of a drop, in order; other URIs are
// left out, as the app can only upload local files.
std::vector<std::string> pathsFromUris(const std::vector<std::string>& uris);

// The glob that matches an extension in any letter case ("pdf" gives
// "*.[pP][dD][fF]").
std::string caseInsensitivePattern(const std::string& extension);

}  // namespace tavlo::launcher
