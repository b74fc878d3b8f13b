// One of each styled widget, light and dark side by side, to look at the
// theme. Each half gets its own provider on every widget it holds, because a
// screen-wide provider would give both halves the same brightness.

#include <gtkmm.h>

#include "theme/theme.h"

namespace {

using tavlo::ui::Brightness;

// Adds the provider to the widget and then to everything below it, depth first. A provider on a
// style context applies to that one widget and is not inherited by its children, so each needs its
// own. Call this once the tree is complete: a widget added afterwards gets no styling from it.
void styleTree(Gtk::Widget& widget, const Glib::RefPtr<Gtk::CssProvider>& provider) {
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        // The forall variant also visits internal children, which the container made for itself
        // and a foreach would leave out. The callback is a plain C function pointer and cannot
        // capture, so the provider travels as the data pointer; that is sound because the walk
        // ends before this function returns.
        gtk_container_forall(
            container->gobj(),
            [](GtkWidget* child, gpointer data) {
                // The callback receives a C widget, and Glib::wrap finds or creates the gtkmm
                // object for it, so widgets that GTK created itself can be styled as well.
                styleTree(*Glib::wrap(child),
                          *static_cast<const Glib::RefPtr<Gtk::CssProvider>*>(data));
            },
            const_cast<Glib::RefPtr<Gtk::CssProvider>*>(&provider));
    }
}

// Creates a managed widget, which the container it is packed into will own, so callers never
// delete it. A null or empty class name adds no style class, which is why plain widgets are made
// with "". The other arguments go to the constructor unchanged, references included.
template <typename W, typename... Args>
W* make(const char* cls, Args&&... args) {
    auto* w = Gtk::manage(new W(std::forward<Args>(args)...));
    if (cls && *cls) {
        w->get_style_context()->add_class(cls);
    }
    return w;
}

// Builds one navigation entry from the inside out: the icon sits in the indicator, an overlay
// carries the indicator and the optional badge, and the label goes below. Items that share a group
// exclude each other. The result still has to be packed by the caller, who then need not free it.
Gtk::Button* navItem(const char* icon, const char* label, bool selected, const char* badge,
                     Gtk::RadioButtonGroup& group) {
    auto* item = make<Gtk::RadioButton>("nav-item", group);
    // Without the round radio mark the item is drawn like a toggle button, while the group still
    // allows one selection.
    item->set_mode(false);
    // The first button of a group starts active, and GTK does not let it be switched off while no
    // other is active. In the bottom bar "Overview" therefore stays active at first, despite
    // false, until "Review" is set active and takes over.
    item->set_active(selected);
    auto* column = make<Gtk::Box>("", Gtk::ORIENTATION_VERTICAL);
    auto* overlay = make<Gtk::Overlay>("");
    auto* indicator = make<Gtk::Box>("nav-indicator");
    auto* image = make<Gtk::Image>("");
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    image->set_hexpand(true);
    indicator->pack_start(*image, true, true);
    overlay->add(*indicator);
    // A null badge means none. As an overlay child the badge floats over the indicator's upper end
    // corner and takes no room in the column, so items with and without one keep the same layout.
    if (badge) {
        auto* b = make<Gtk::Label>("badge", badge);
        b->set_halign(Gtk::ALIGN_END);
        b->set_valign(Gtk::ALIGN_START);
        b->set_margin_end(8);
        overlay->add_overlay(*b);
    }
    // Centred, the overlay keeps its natural width instead of filling the rail, so the badge is
    // placed against the indicator and not against the rail's edge.
    overlay->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*overlay, false, false);
    column->pack_start(*make<Gtk::Label>("nav-label", label), false, false);
    item->add(*column);
    return item;
}

// Builds one complete sample page. The brightness changes just the header title and the selected
// segment here; the colours come later, when main() runs styleTree over the returned widget. Both
// halves hold the same widgets, so they can be compared line by line.
Gtk::Widget* half(Brightness brightness) {
    auto* root = make<Gtk::Box>("background", Gtk::ORIENTATION_VERTICAL);
    // The minimum width of 700 is half of the 1400 that main() gives the window; -1 leaves the
    // height to the content.
    root->set_size_request(700, -1);

    auto* header = make<Gtk::HeaderBar>("");
    header->set_title(brightness == Brightness::Dark ? "Tavlo – dark" : "Tavlo – light");
    auto* gear = make<Gtk::Button>("");
    gear->set_image_from_icon_name("emblem-system-symbolic");
    gear->set_tooltip_text("Settings");
    header->pack_end(*gear);
    root->pack_start(*header, false, false);

    auto* frame = make<Gtk::Box>("", Gtk::ORIENTATION_HORIZONTAL);
    root->pack_start(*frame, true, true);

    // Navigation rail.
    auto* rail = make<Gtk::Box>("nav-rail", Gtk::ORIENTATION_VERTICAL);
    rail->set_spacing(4);
    rail->pack_start(*make<Gtk::Label>("nav-title", "Tavlo"), false, false);
    // Needed only while the items are created. The buttons remain linked to each other after this
    // object goes out of scope.
    Gtk::RadioButtonGroup group;
    rail->pack_start(*navItem("view-grid-symbolic", "Overview", true, nullptr, group), false,
                     false);
    rail->pack_start(*navItem("view-list-symbolic", "Review", false, "3", group), false, false);
    rail->pack_start(*navItem("edit-find-symbolic", "Search", false, nullptr, group), false, false);
    rail->pack_start(*navItem("document-send-symbolic", "Upload", false, nullptr, group), false,
                     false);
    frame->pack_start(*rail, false, false);
    frame->pack_start(*make<Gtk::Separator>("", Gtk::ORIENTATION_VERTICAL), false, false);

    // Page area inside an overlay that shows the drop overlay over its lower part.
    auto* page = make<Gtk::Box>("", Gtk::ORIENTATION_VERTICAL);
    page->set_spacing(8);
    frame->pack_start(*page, true, true);

    auto* pageHeader = make<Gtk::Box>("page-header", Gtk::ORIENTATION_HORIZONTAL);
    auto* title = make<Gtk::Label>("page-title", "Overview");
    title->set_xalign(0);
    pageHeader->pack_start(*title, true, true);
    pageHeader->pack_start(*make<Gtk::Button>("outlined", "Refresh"), false, false);
    page->pack_start(*pageHeader, false, false);

    auto* body = make<Gtk::Box>("", Gtk::ORIENTATION_VERTICAL);
    body->set_spacing(10);
    body->set_margin_start(24);
    body->set_margin_end(16);
    page->pack_start(*body, true, true);

    auto* card = make<Gtk::Box>("card", Gtk::ORIENTATION_VERTICAL);
    card->set_spacing(6);
    auto* cardTitle = make<Gtk::Label>("title-medium", "Haus");
    cardTitle->set_xalign(0);
    auto* pills = make<Gtk::Box>("", Gtk::ORIENTATION_HORIZONTAL);
    pills->set_spacing(6);
    pills->pack_start(*make<Gtk::Label>("pill", "Owner"), false, false);
    pills->pack_start(*make<Gtk::Label>("pill", "3 to review"), false, false);
    auto* cardText = make<Gtk::Label>("", "2 open invoices, 1 overdue · 1 234,50 €");
    cardText->set_xalign(0);
    auto* small = make<Gtk::Label>("body-small", "Last poll 2 minutes ago");
    small->set_xalign(0);
    // make() takes one class, so a second one is added by hand. The label then shows both the
    // small text style and GTK's dimmed style.
    small->get_style_context()->add_class("dim-label");
    card->pack_start(*cardTitle, false, false);
    card->pack_start(*pills, false, false);
    card->pack_start(*cardText, false, false);
    card->pack_start(*small, false, false);
    body->pack_start(*card, false, false);

    auto* buttons = make<Gtk::Box>("", Gtk::ORIENTATION_HORIZONTAL);
    buttons->set_spacing(8);
    buttons->pack_start(*make<Gtk::Button>("filled", "Sign in"), false, false);
    buttons->pack_start(*make<Gtk::Button>("tonal", "Approve"), false, false);
    buttons->pack_start(*make<Gtk::Button>("outlined", "In browser"), false, false);
    buttons->pack_start(*make<Gtk::Button>("text", "Use recovery code"), false, false);
    auto* disabled = make<Gtk::Button>("filled", "Disabled");
    // Same class as the first button, so the enabled and the insensitive look of "filled" stand in
    // one row.
    disabled->set_sensitive(false);
    buttons->pack_start(*disabled, false, false);
    body->pack_start(*buttons, false, false);

    auto* toggles = make<Gtk::Box>("", Gtk::ORIENTATION_HORIZONTAL);
    toggles->set_spacing(12);
    auto* off = make<Gtk::Switch>("");
    auto* on = make<Gtk::Switch>("");
    on->set_active(true);
    // Centred because a switch would otherwise be stretched to the height of the row.
    off->set_valign(Gtk::ALIGN_CENTER);
    on->set_valign(Gtk::ALIGN_CENTER);
    toggles->pack_start(*make<Gtk::Label>("", "Notifications"), false, false);
    toggles->pack_start(*off, false, false);
    toggles->pack_start(*on, false, false);
    auto* segmented = make<Gtk::Box>("segmented", Gtk::ORIENTATION_HORIZONTAL);
    // GTK's own class for joining neighbouring buttons into one strip; it works together with the
    // "segmented" style.
    segmented->get_style_context()->add_class("linked");
    Gtk::RadioButtonGroup segments;
    for (const char* text : {"System", "Light", "Dark"}) {
        auto* segment = make<Gtk::RadioButton>("", segments, text);
        segment->set_mode(false);
        // Converting to std::string compares the characters; two const char pointers would be
        // compared by address. In the dark half "System" is active at first as the group's first
        // button, "Light" is added inactive, and "Dark" then takes the selection over.
        segment->set_active(std::string(text) ==
                            (brightness == Brightness::Dark ? "Dark" : "Light"));
        segmented->pack_start(*segment, false, false);
    }
    segmented->set_valign(Gtk::ALIGN_CENTER);
    toggles->pack_start(*segmented, false, false);
    auto* check = make<Gtk::CheckButton>("", "Remember");
    check->set_active(true);
    toggles->pack_start(*check, false, false);
    body->pack_start(*toggles, false, false);

    auto* fields = make<Gtk::Box>("", Gtk::ORIENTATION_HORIZONTAL);
    fields->set_spacing(8);
    // The three entries show three looks: filled in, empty with a placeholder, and marked by the
    // error class. The mark is set by hand, nothing validates the date.
    auto* server = make<Gtk::Entry>("");
    server->set_text("https://archiv.example.org");
    auto* code = make<Gtk::Entry>("");
    code->set_placeholder_text("Authenticator code");
    auto* wrong = make<Gtk::Entry>("error");
    wrong->set_text("31.02.2024");
    fields->pack_start(*server, true, true);
    fields->pack_start(*code, true, true);
    fields->pack_start(*wrong, true, true);
    body->pack_start(*fields, false, false);
    auto* errorLine = make<Gtk::Label>("error-text", "Wrong user name or password.");
    errorLine->set_xalign(0);
    body->pack_start(*errorLine, false, false);

    auto* info = make<Gtk::Box>("message-bar", Gtk::ORIENTATION_HORIZONTAL);
    auto* infoText = make<Gtk::Label>("", "Filed: Rechnung 2024-03.pdf");
    infoText->set_xalign(0);
    info->pack_start(*infoText, true, true);
    info->pack_start(*make<Gtk::Button>("text", "Open"), false, false);
    body->pack_start(*info, false, false);
    auto* error = make<Gtk::Box>("message-bar", Gtk::ORIENTATION_HORIZONTAL);
    error->get_style_context()->add_class("error");
    auto* errorText = make<Gtk::Label>("", "The server cannot be reached.");
    errorText->set_xalign(0);
    error->pack_start(*errorText, true, true);
    error->pack_start(*make<Gtk::Button>("text", "Retry"), false, false);
    body->pack_start(*error, false, false);

    // Drop-down, progress, tabs with a list.
    auto* extras = make<Gtk::Box>("", Gtk::ORIENTATION_HORIZONTAL);
    extras->set_spacing(12);
    // The argument true gives the drop-down a text entry, so the theme's rules for an entry inside
    // a combo box show as well. The first row can be selected only after the loop has added it.
    auto* tenant = make<Gtk::ComboBoxText>("", true);
    for (const char* code : {"haus", "firma", "verein"}) {
        tenant->append(code);
    }
    tenant->set_active(0);
    tenant->set_valign(Gtk::ALIGN_CENTER);
    extras->pack_start(*tenant, false, false);
    auto* spinner = make<Gtk::Spinner>("");
    spinner->start();
    extras->pack_start(*spinner, false, false);
    auto* progress = make<Gtk::ProgressBar>("");
    progress->set_fraction(0.6);
    progress->set_valign(Gtk::ALIGN_CENTER);
    extras->pack_start(*progress, true, true);
    body->pack_start(*extras, false, false);

    auto* tabs = make<Gtk::Notebook>("");
    for (const char* name : {"Fields", "Tags", "Payment"}) {
        auto* list = make<Gtk::ListBox>("");
        for (const char* row : {"Sender: Stadtwerke", "Amount: 84,20 €"}) {
            auto* label = make<Gtk::Label>("", row);
            label->set_xalign(0);
            label->set_margin_start(12);
            label->set_margin_top(6);
            label->set_margin_bottom(6);
            // ListBox wraps a child that is not a row in a row of its own. That is why row 0 can
            // be fetched and selected below, and styleTree reaches these rows too, as it walks the
            // real widget tree.
            list->append(*label);
        }
        list->select_row(*list->get_row_at_index(0));
        tabs->append_page(*list, name);
    }
    body->pack_start(*tabs, false, false);

    // Drop overlay over a stand-in drop region.
    auto* dropArea = make<Gtk::Overlay>("");
    auto* under = make<Gtk::Label>("", "Upload area");
    dropArea->add(*under);
    auto* drop = make<Gtk::Box>("drop-overlay", Gtk::ORIENTATION_VERTICAL);
    auto* dropCard = make<Gtk::Box>("card");
    dropCard->pack_start(*make<Gtk::Label>("title-large", "Release to upload"), false, false);
    dropCard->set_halign(Gtk::ALIGN_CENTER);
    dropCard->set_valign(Gtk::ALIGN_CENTER);
    // Expand without fill gives the card the free space around it but keeps its natural height, so
    // it floats in the middle of the overlay.
    drop->pack_start(*dropCard, true, false);
    dropArea->add_overlay(*drop);
    body->pack_start(*dropArea, true, true);

    // Compact layout's bottom bar.
    auto* bottom = make<Gtk::Box>("bottom-bar", Gtk::ORIENTATION_HORIZONTAL);
    // Four equal widths: the items are packed with the default of expand and fill, and homogeneous
    // keeps the longer labels from claiming more.
    bottom->set_homogeneous(true);
    // A group separate from the rail's. In a shared one, selecting "Review" here would deselect
    // "Overview" there.
    Gtk::RadioButtonGroup bottomGroup;
    bottom->pack_start(*navItem("view-grid-symbolic", "Overview", false, nullptr, bottomGroup));
    bottom->pack_start(*navItem("view-list-symbolic", "Review", true, "12", bottomGroup));
    bottom->pack_start(*navItem("edit-find-symbolic", "Search", false, nullptr, bottomGroup));
    bottom->pack_start(*navItem("document-send-symbolic", "Upload", false, nullptr, bottomGroup));
    // Packed from the end, so it stays at the lower edge, below the frame that takes the remaining
    // height.
    root->pack_end(*bottom, false, false);
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any widget, because creating the application is what initialises GTK and gtkmm.
    auto app = Gtk::Application::create(argc, argv, "org.tavlo.ThemeGallery");
    Gtk::Window window;
    window.set_default_size(1400, 900);
    window.set_decorated(false);
    auto* sides = make<Gtk::Box>("", Gtk::ORIENTATION_HORIZONTAL);
    for (Brightness brightness : {Brightness::Light, Brightness::Dark}) {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data(tavlo::ui::themeCss(brightness));
        Gtk::Widget* side = half(brightness);
        // Runs after half() has returned the whole tree. The style contexts keep their own
        // references to the provider, so it outlives this loop pass.
        styleTree(*side, provider);
        sides->pack_start(*side, true, true);
    }
    window.add(*sides);
    window.show_all();
    // Together with the missing decoration this puts the content itself at the screen's upper left
    // corner, where the window manager honours the request.
    window.move(0, 0);
    return app->run(window);
}
