#include "accessibility_walk.h"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

namespace tavlo::ui::testing {
namespace {

// Makes GLib's criticals and warnings fatal for as long as it lives.
class FatalWarnings {
  public:
    FatalWarnings()
        : old_(g_log_set_always_fatal(static_cast<GLogLevelFlags>(
              G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))) {}
    ~FatalWarnings() { g_log_set_always_fatal(old_); }
    FatalWarnings(const FatalWarnings&) = delete;
    FatalWarnings& operator=(const FatalWarnings&) = delete;

  private:
    GLogLevelFlags old_;
};

bool has(AtkStateSet* states, AtkStateType state) {
    return states != nullptr && atk_state_set_contains_state(states, state);
}

std::string describe(AtkObject* object) {
    std::string text = atk_role_get_name(atk_object_get_role(object));
    if (GTK_IS_ACCESSIBLE(object)) {
        if (GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object)))
            text += std::string(" (") + G_OBJECT_TYPE_NAME(widget) + ")";
    }
    const char* name = atk_object_get_name(object);
    if (name != nullptr && *name != '\0')
        text += " \"" + std::string(name) + "\"";
    return text;
}

// What a screen reader asks of every object besides its name and children.
void readDetails(AtkObject* object) {
    (void)atk_object_get_description(object);
    (void)atk_object_get_index_in_parent(object);
    if (AtkRelationSet* relations = atk_object_ref_relation_set(object)) {
        for (gint i = 0; i < atk_relation_set_get_n_relations(relations); ++i) {
            AtkRelation* relation = atk_relation_set_get_relation(relations, i);
            GPtrArray* targets = atk_relation_get_target(relation);
            for (guint t = 0; targets != nullptr && t < targets->len; ++t)
                (void)atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, t)));
        }
        g_object_unref(relations);
    }
    atk_attribute_set_free(atk_object_get_attributes(object));
    if (ATK_IS_COMPONENT(object)) {
        gint x = 0, y = 0, width = 0, height = 0;
        atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &width, &height, ATK_XY_WINDOW);
    }
    if (ATK_IS_TEXT(object)) {
        const gint count = atk_text_get_character_count(ATK_TEXT(object));
        g_free(atk_text_get_text(ATK_TEXT(object), 0, count));
        (void)atk_text_get_caret_offset(ATK_TEXT(object));
    }
    if (ATK_IS_ACTION(object)) {
        for (gint i = 0; i < atk_action_get_n_actions(ATK_ACTION(object)); ++i) {
            (void)atk_action_get_name(ATK_ACTION(object), i);
            (void)atk_action_get_keybinding(ATK_ACTION(object), i);
        }
    }
    if (ATK_IS_IMAGE(object)) {
        gint width = 0, height = 0;
        atk_image_get_image_size(ATK_IMAGE(object), &width, &height);
        (void)atk_image_get_image_description(ATK_IMAGE(object));
    }
    if (ATK_IS_VALUE(object)) {
        gdouble value = 0;
        gchar* text = nullptr;
        atk_value_get_value_and_text(ATK_VALUE(object), &value, &text);
        g_free(text);
    }
}

GtkWidget* widgetOf(AtkObject* object) {
    return GTK_IS_ACCESSIBLE(object) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) : nullptr;
}

// Whether `child` names `object` as its parent, as GTK 3 builds the tree:
// a popover's accessible names the widget it points at as its parent while
// the window lists the popover among its children; a menu button lists the
// items of its menu, which name the menu; a shortcuts section lists its
// groups, which live in the columns of its pages.
bool namesAsParent(AtkObject* child, AtkObject* object) {
    AtkObject* parent = atk_object_get_parent(child);
    if (parent == object)
        return true;
    GtkWidget* widget = widgetOf(child);
    GtkWidget* above = widgetOf(object);
    if (widget == nullptr || above == nullptr || parent == nullptr)
        return false;
    if (GTK_IS_POPOVER(widget)) {
        GtkWidget* pointsAt = gtk_popover_get_relative_to(GTK_POPOVER(widget));
        return pointsAt != nullptr && parent == gtk_widget_get_accessible(pointsAt);
    }
    if (GTK_IS_MENU_BUTTON(above)) {
        GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(above));
        return menu != nullptr && parent == gtk_widget_get_accessible(GTK_WIDGET(menu));
    }
    if (GTK_IS_SHORTCUTS_SECTION(above))
        return gtk_widget_is_ancestor(widget, above) &&
               widgetOf(parent) == gtk_widget_get_parent(widget);
    return false;
}

void visit(AtkObject* object, const std::string& above, AccessibleWalk& walk,
           std::vector<void*>& kept) {
    ++walk.objects;
    kept.push_back(g_object_ref(object));
    const char* name = atk_object_get_name(object);
    AtkStateSet* states = atk_object_ref_state_set(object);
    const bool control = has(states, ATK_STATE_FOCUSABLE) && has(states, ATK_STATE_SHOWING) &&
                         has(states, ATK_STATE_SENSITIVE);
    if (states != nullptr)
        g_object_unref(states);
    const std::string here = above.empty() ? describe(object) : above + " > " + describe(object);
    if (control && (name == nullptr || *name == '\0'))
        walk.unnamed.push_back(here);
    readDetails(object);

    const gint count = atk_object_get_n_accessible_children(object);
    for (gint i = 0; i < count; ++i) {
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        if (child == nullptr)
            continue;
        if (!namesAsParent(child, object))
            walk.strayChildren.push_back(here + " > " + describe(child));
        visit(child, here, walk, kept);
        g_object_unref(child);
    }
}

}  // namespace

ScreenReader::~ScreenReader() {
    for (void* object : kept_)
        g_object_unref(object);
}

AccessibleWalk ScreenReader::read(Gtk::Widget& top) {
    AccessibleWalk walk;
    const FatalWarnings fatal;
    visit(gtk_widget_get_accessible(top.gobj()), {}, walk, kept_);
    return walk;
}

int ScreenReader::reread() {
    const FatalWarnings fatal;
    std::map<void*, guint> held;  // how many of the references are this reader's
    for (void* kept : kept_)
        ++held[kept];
    int asked = 0;
    for (const auto& [kept, ours] : held) {
        auto* object = ATK_OBJECT(kept);
        // Over AT-SPI a reader holds no accessible: the bridge keeps them
        // weakly, and GTK drops a widget's accessible when the widget goes.
        // One whose widget is gone and that nobody but this reader holds is
        // out of every real reader's reach (and GTK's window and popover
        // accessibles would ask their missing widget). One that something
        // else still holds must answer cleanly.
        const bool widgetGone = GTK_IS_ACCESSIBLE(object) &&
                                gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) == nullptr;
        if (widgetGone && G_OBJECT(object)->ref_count <= ours)
            continue;
        ++asked;
        (void)atk_object_get_name(object);
        (void)atk_object_get_role(object);
        if (AtkStateSet* states = atk_object_ref_state_set(object))
            g_object_unref(states);
        (void)atk_object_get_parent(object);
        (void)atk_object_get_index_in_parent(object);
        (void)atk_object_get_n_accessible_children(object);
    }
    return asked;
}

}  // namespace tavlo::ui::testing
