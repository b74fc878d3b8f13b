/*
 * Tests the generated theme CSS at two levels. The first tests treat the sheet as plain text, so
 * they run without a display: they look for definitions, selectors and things GTK 3 cannot read.
 * The later ones hand the same text to GTK, check that it parses, and read back the colours real
 * widgets end up with. Those share a fixture that starts GTK before a provider or widget is
 * created, and skips where no display is set.
 */
#include "theme/theme.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/foundation/theme_gtk.h"

namespace tavlo::ui {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ThemeCss, DefinesEveryRoleFromTheSchemeOfItsBrightness) {
    const std::string light = themeCss(Brightness::Light);
    const std::string dark = themeCss(Brightness::Dark);
    EXPECT_TRUE(contains(light, "@define-color primary #32628D;"));
    EXPECT_TRUE(contains(light, "@define-color on_primary #FFFFFF;"));
    EXPECT_TRUE(contains(light, "@define-color surface_container_low #F2F3F9;"));
    EXPECT_TRUE(contains(light, "@define-color error #BA1A1A;"));
    EXPECT_TRUE(contains(dark, "@define-color primary #9DCBFC;"));
    EXPECT_TRUE(contains(dark, "@define-color surface #101418;"));
    EXPECT_TRUE(contains(dark, "@define-color on_error #690005;"));
    // Every colour the rules use is defined.
    for (const std::string* css : {&light, &dark}) {
        // Takes the letters, digits, '_' and '-' after an '@' as a name. In "alpha(@primary,
        // 0.12)" the scan stops at the comma and yields "primary", which the same sheet must then
        // define.
        for (std::size_t at = css->find('@'); at != std::string::npos;
             at = css->find('@', at + 1)) {
            std::size_t end = at + 1;
            // isalnum is undefined for negative values, which a plain char holds for bytes above
            // 127, hence the cast.
            while (end < css->size() && (std::isalnum(static_cast<unsigned char>((*css)[end])) ||
                                         (*css)[end] == '_' || (*css)[end] == '-')) {
                ++end;
            }
            const std::string name = css->substr(at + 1, end - at - 1);
            // Definitions start with '@' too and are not uses. Any other at-rule, such as
            // @keyframes, would be taken for a colour and fail below.
            if (name == "define-color") {
                continue;
            }
            // The trailing " #" makes the whole name match, so "primary_container" cannot stand in
            // for "primary". It also demands a literal value, not a reference to another colour.
            EXPECT_TRUE(contains(*css, "@define-color " + name + " #")) << "@" << name;
        }
    }
}

TEST(ThemeCss, StylesTheClassesTheScreensUse) {
    const std::string css = themeCss(Brightness::Light);
    const std::vector<std::string> selectors = {
        "button.filled",
        "button.suggested-action",
        "button.tonal",
        "button.outlined",
        "button.text",
        ".card",
        "switch",
        "switch slider",
        ".segmented > button",
        ".nav-rail",
        ".nav-indicator",
        ".badge",
        ".bottom-bar",
        "entry",
        ".message-bar",
        ".message-bar.error",
        ".drop-overlay",
        ".page-header",
        ".pill",
        "headerbar",
    };
    for (const std::string& selector : selectors) {
        // The endings stop a longer selector from counting: "switch slider {" does not satisfy
        // "switch".
        EXPECT_TRUE(contains(css, selector + " {") || contains(css, selector + ",") ||
                    contains(css, selector + ":"))
            << selector;
    }
    EXPECT_TRUE(contains(css, ".drop-overlay { background-color: alpha(@primary, 0.12); }"));
    EXPECT_TRUE(contains(css, "transition: background-color 200ms"));
    // GTK 3 knows neither custom properties nor gap.
    EXPECT_FALSE(contains(css, "var("));
    EXPECT_FALSE(contains(css, "gap:"));
}

// The rest needs GTK on a display.
class ThemeOnDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // An unset or empty DISPLAY skips the test, while one that is set but cannot be opened
        // fails it.
        if (!display || !*display) {
            GTEST_SKIP() << "needs an X display: run under xvfb-run (scripts/test does)";
        }
        // Must be set before GTK starts, because the accessibility bridge reads it while loading.
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "cannot open display " << display;
        // GTK was started through its C function, so gtkmm's wrapper types still have to be
        // registered before the first gtkmm object.
        Gtk::Main::init_gtkmm_internals();
    }
};

TEST_F(ThemeOnDisplay, GtkParsesBothThemesWithoutErrors) {
    for (Brightness brightness : {Brightness::Light, Brightness::Dark}) {
        std::vector<std::string> errors;
        auto provider = Gtk::CssProvider::create();
        // Connected before loading, since errors are emitted during the load. Sections count lines
        // from 0, hence the + 1.
        provider->signal_parsing_error().connect(
            [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
                errors.push_back("line " + std::to_string(section->get_start_line() + 1) + ": " +
                                 error.what());
            });
        // A failed load can throw as well. Catching it lets the loop go on to the other
        // brightness.
        try {
            provider->load_from_data(themeCss(brightness));
        } catch (const Glib::Error& error) {
            errors.push_back(error.what());
        }
        std::string all;
        for (const std::string& e : errors) {
            all += e + "\n";
        }
        EXPECT_TRUE(errors.empty()) << (brightness == Brightness::Dark ? "dark" : "light") << ":\n"
                                    << all;
    }
}

std::string colourOf(Gtk::Widget& widget, const char* property) {
    // Works only for properties that hold a GdkRGBA, such as "color". GTK allocates the value, so
    // it is freed below.
    GtkStyleContext* context = gtk_widget_get_style_context(GTK_WIDGET(widget.gobj()));
    GdkRGBA* rgba = nullptr;
    gtk_style_context_get(context, gtk_style_context_get_state(context), property, &rgba, nullptr);
    char text[32];
    // Adding 0.5 rounds instead of cutting off: 0x32 is 50, and 50/255 * 255 may come out just
    // under 50, which a bare cast would turn into 49.
    snprintf(text, sizeof text, "#%02X%02X%02X@%.2f", static_cast<int>(rgba->red * 255 + 0.5),
             static_cast<int>(rgba->green * 255 + 0.5), static_cast<int>(rgba->blue * 255 + 0.5),
             rgba->alpha);
    gdk_rgba_free(rgba);
    return text;
}

TEST_F(ThemeOnDisplay, WidgetsTakeTheColoursOfTheAppliedBrightness) {
    Gtk::Button filled("Sign in");
    filled.get_style_context()->add_class("filled");
    Gtk::Label pill("Owner");
    pill.get_style_context()->add_class("pill");
    Gtk::Label overlay;
    overlay.get_style_context()->add_class("drop-overlay");

    // The widgets and their style contexts exist before the theme is applied, so this also shows
    // that existing widgets pick it up.
    ThemeProvider theme;
    theme.apply(Brightness::Light);
    EXPECT_EQ(colourOf(filled, "background-color"), "#32628D@1.00");
    EXPECT_EQ(colourOf(filled, "color"), "#FFFFFF@1.00");
    EXPECT_EQ(colourOf(pill, "color"), "#526070@1.00");
    EXPECT_EQ(colourOf(overlay, "background-color"), "#32628D@0.12");

    // Switching the brightness changes what the same widgets show.
    theme.apply(Brightness::Dark);
    EXPECT_EQ(theme.current(), Brightness::Dark);
    EXPECT_EQ(colourOf(filled, "background-color"), "#9DCBFC@1.00");
    EXPECT_EQ(colourOf(filled, "color"), "#003355@1.00");
    EXPECT_EQ(colourOf(overlay, "background-color"), "#9DCBFC@0.12");
}

}  // namespace
}  // namespace tavlo::ui
