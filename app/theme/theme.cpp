/*
 * Turns a ColorScheme into the complete GTK 3 stylesheet of the application, as plain text and
 * without calling the toolkit. The scheme passes through namedRoles, which pairs each colour with
 * a CSS name; themeCss writes these pairs out as @define-color lines and then appends the fixed
 * rules of k_components, which refer to the colours as @name. Light and dark output therefore
 * differ only in the heading and the definitions, never in the rules. The overload taking a
 * Brightness first derives a scheme from k_seed_color and then follows the same path. Nothing is
 * cached or shared between calls except constants.
 */
#include "theme/theme.h"

#include <utility>
#include <vector>

namespace tavlo::ui {
namespace {

// Pairs each colour field of the scheme with the name the stylesheet uses for it, the field's name
// in snake case: onPrimaryContainer becomes on_primary_container. The names are a contract with
// k_components, where they appear after an @ inside a string, so the compiler can't notice a
// mismatch: renaming a key here means renaming every use there as well. A new role needs a field
// in ColorScheme and a row here before a rule can refer to it. The brightness field isn't a colour
// and has no row; themeCss reads it directly.
std::vector<std::pair<const char*, Argb>> namedRoles(const ColorScheme& s) {
    // The colours are copied by value and the names point at string literals, which live as long
    // as the program, so the result stays valid after the scheme is gone. Rows come out in the
    // order written, which makes the generated text the same each time for the same scheme; a map
    // keyed by name would lose this grouping by role. A key has to be a plain CSS identifier,
    // since it is written out without quoting or escaping, and should occur once, since a second
    // definition of a name would compete with the first.
    return {
        {"primary", s.primary},
        {"on_primary", s.onPrimary},
        {"primary_container", s.primaryContainer},
        {"on_primary_container", s.onPrimaryContainer},
        {"inverse_primary", s.inversePrimary},
        {"secondary", s.secondary},
        {"on_secondary", s.onSecondary},
        {"secondary_container", s.secondaryContainer},
        {"on_secondary_container", s.onSecondaryContainer},
        {"tertiary", s.tertiary},
        {"on_tertiary", s.onTertiary},
        {"tertiary_container", s.tertiaryContainer},
        {"on_tertiary_container", s.onTertiaryContainer},
        {"error", s.error},
        {"on_error", s.onError},
        {"error_container", s.errorContainer},
        {"on_error_container", s.onErrorContainer},
        {"background", s.background},
        {"on_background", s.onBackground},
        {"surface", s.surface},
        {"on_surface", s.onSurface},
        {"surface_variant", s.surfaceVariant},
        {"on_surface_variant", s.onSurfaceVariant},
        {"surface_dim", s.surfaceDim},
        {"surface_bright", s.surfaceBright},
        {"surface_container_lowest", s.surfaceContainerLowest},
        {"surface_container_low", s.surfaceContainerLow},
        {"surface_container", s.surfaceContainer},
        {"surface_container_high", s.surfaceContainerHigh},
        {"surface_container_highest", s.surfaceContainerHighest},
        {"surface_tint", s.surfaceTint},
        {"outline", s.outline},
        {"outline_variant", s.outlineVariant},
        {"inverse_surface", s.inverseSurface},
        {"inverse_on_surface", s.inverseOnSurface},
        {"shadow", s.shadow},
        {"scrim", s.scrim},
    };
}

// Sizes follow Material 3 at compact density: two steps of 4 px off every
// control's height (buttons and segments 40 → 32, text fields 56 → 48,
// icon buttons 40 → 32). State layers are the content colour mixed in at 8 %
// (hover) and 10 % (pressed); disabled content is on-surface at 38 % on a 12 %
// container. GTK 3 has no CSS variables, so roles are named colours.
constexpr const char* k_components = R"css(
/* ---- Animated theme changes ---- */
window, .background, headerbar, box, label, button, entry, switch, switch slider,
check, radio, notebook, notebook tab, scrollbar slider, separator, .card, .nav-rail,
.bottom-bar, .nav-indicator, .pill, .badge, .message-bar, .drop-overlay, popover, tooltip,
list, row, textview text, progressbar trough, progressbar progress {
  transition: background-color 200ms ease-in-out, color 200ms ease-in-out,
              border-color 200ms ease-in-out, box-shadow 200ms ease-in-out;
}

/* ---- Surfaces and text ---- */
window, window.background, dialog, .background {
  background-color: @surface;
  color: @on_surface;
}
label { text-shadow: none; }
label.dim-label, .dim-label { color: @on_surface_variant; opacity: 1; }
label selection, selection { background-color: alpha(@primary, 0.3); color: @on_surface; }
*:disabled { -gtk-icon-effect: dim; }
separator { background-color: @outline_variant; min-width: 1px; min-height: 1px; }

.headline-medium { font-size: 28px; font-weight: 400; }
.headline-small { font-size: 24px; font-weight: 400; }
.title-large { font-size: 22px; font-weight: 400; }
.title-medium { font-size: 16px; font-weight: 500; letter-spacing: 0.15px; }
.body-small { font-size: 12px; letter-spacing: 0.4px; }
.monospace-code { font-family: monospace; font-weight: 700; font-size: 22px; letter-spacing: 2px; }
.error-text { color: @error; }
.tertiary-text { color: @tertiary; }

/* ---- Buttons ---- */
button {
  min-height: 22px;
  min-width: 16px;
  padding: 4px 16px;
  border: 1px solid transparent;
  border-radius: 999px;
  background-image: none;
  background-color: transparent;
  color: @primary;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  font-weight: 500;
  letter-spacing: 0.1px;
  outline-color: alpha(@primary, 0.7);
  outline-style: solid;
  outline-width: 2px;
  outline-offset: 1px;
  -gtk-outline-radius: 999px;
}
button:hover { background-color: alpha(@primary, 0.08); }
button:active { background-color: alpha(@primary, 0.10); }
button:disabled { color: alpha(@on_surface, 0.38); background-color: transparent; }
button:checked { background-color: @secondary_container; color: @on_secondary_container; }
button label { color: inherit; }

button.text, button.flat { padding: 4px 12px; }

button.filled, button.suggested-action {
  background-color: @primary;
  color: @on_primary;
}
button.filled:hover, button.suggested-action:hover {
  background-color: mix(@primary, @on_primary, 0.08);
  box-shadow: 0 1px 2px alpha(@shadow, 0.3), 0 1px 3px 1px alpha(@shadow, 0.15);
}
button.filled:active, button.suggested-action:active {
  background-color: mix(@primary, @on_primary, 0.10);
  box-shadow: none;
}

button.tonal {
  background-color: @secondary_container;
  color: @on_secondary_container;
}
button.tonal:hover {
  background-color: mix(@secondary_container, @on_secondary_container, 0.08);
  box-shadow: 0 1px 2px alpha(@shadow, 0.3), 0 1px 3px 1px alpha(@shadow, 0.15);
}
button.tonal:active {
  background-color: mix(@secondary_container, @on_secondary_container, 0.10);
  box-shadow: none;
}

button.destructive-action {
  background-color: @error;
  color: @on_error;
}
button.destructive-action:hover { background-color: mix(@error, @on_error, 0.08); }
button.destructive-action:active { background-color: mix(@error, @on_error, 0.10); }

button.filled:disabled, button.suggested-action:disabled, button.tonal:disabled,
button.destructive-action:disabled {
  background-color: alpha(@on_surface, 0.12);
  color: alpha(@on_surface, 0.38);
  box-shadow: none;
}

button.outlined { border-color: @outline; }
button.outlined:disabled { border-color: alpha(@on_surface, 0.12); }

button.image-button {
  padding: 4px;
  min-width: 22px;
  color: @on_surface_variant;
}
button.image-button:hover { background-color: alpha(@on_surface_variant, 0.08); }
button.image-button:active { background-color: alpha(@on_surface_variant, 0.10); }

/* ---- Segmented buttons ---- */
/* The segments touch: a focus ring lies inside its segment. */
.segmented > button {
  border: 1px solid @outline;
  border-radius: 0;
  outline-offset: -4px;
  padding: 4px 12px;
  color: @on_surface;
  background-color: transparent;
}
.segmented > button:not(:last-child) { border-right-width: 0; }
.segmented > button:first-child { border-radius: 999px 0 0 999px; padding-left: 16px; }
.segmented > button:last-child { border-radius: 0 999px 999px 0; padding-right: 16px; }
.segmented > button:only-child { border-radius: 999px; }
.segmented > button:hover { background-color: alpha(@on_surface, 0.08); }
.segmented > button:checked {
  background-color: @secondary_container;
  color: @on_secondary_container;
}
.segmented > button:checked:hover {
  background-color: mix(@secondary_container, @on_secondary_container, 0.08);
}
.segmented > button:disabled { color: alpha(@on_surface, 0.38); border-color: alpha(@on_surface, 0.12); }

/* ---- Cards ---- */
.card {
  background-color: @surface_container_low;
  color: @on_surface;
  border: none;
  border-radius: 12px;
  padding: 12px;
}
/* Elevation without a blurred shadow: a blur is computed in software at
   every draw and made the overview's cards the dearest part of a frame
   (a pop back onto the overview drew in 8 to 10 ms instead of 3). A hairline
   and a darker bottom edge show the raised surface as well. */
.card, list.boxed-list {
  box-shadow: 0 1px alpha(@shadow, 0.22), 0 0 0 1px alpha(@shadow, 0.06);
}
frame.card > border { border: none; }

/* ---- Text fields (outlined) ---- */
entry {
  min-height: 22px;
  padding: 12px 12px;
  border: 1px solid @outline;
  border-radius: 4px;
  background-image: none;
  background-color: transparent;
  color: @on_surface;
  caret-color: @primary;
  box-shadow: none;
  outline-style: none;
}
entry:hover { border-color: @on_surface; }
entry:focus { border-color: @primary; box-shadow: inset 0 0 0 1px @primary; }
entry.error, entry.error:focus { border-color: @error; color: @on_surface; }
entry.error:focus { box-shadow: inset 0 0 0 1px @error; }
entry:disabled { color: alpha(@on_surface, 0.38); border-color: alpha(@on_surface, 0.12); }
entry image { color: @on_surface_variant; }
entry selection { background-color: alpha(@primary, 0.3); color: @on_surface; }
entry progress { border-bottom: 2px solid @primary; background-image: none; background-color: transparent; }
textview text { background-color: transparent; color: @on_surface; }

/* ---- Switches ---- */
switch {
  min-width: 0;
  padding: 0;
  border: 2px solid @outline;
  border-radius: 999px;
  background-image: none;
  background-color: @surface_container_highest;
  color: transparent;
  box-shadow: none;
  outline-color: alpha(@primary, 0.7);
  -gtk-outline-radius: 999px;
}
/* The handle keeps a 24 px box in both states, so the switch never changes
   size: off it shows a 16 px disk inside a transparent border, on 24 px. */
switch slider {
  min-width: 16px;
  min-height: 16px;
  margin: 2px;
  border: 4px solid transparent;
  border-radius: 999px;
  background-clip: padding-box;
  background-image: none;
  background-color: @outline;
  box-shadow: none;
}
switch:hover slider { background-color: @on_surface_variant; }
switch:checked { background-color: @primary; border-color: @primary; }
switch:checked slider {
  min-width: 24px;
  min-height: 24px;
  border-width: 0;
  background-color: @on_primary;
}
switch:checked:hover slider { background-color: @primary_container; }
switch:disabled { opacity: 0.38; }

/* ---- Check boxes and radio buttons ---- */
checkbutton, radiobutton { padding: 2px; outline-color: alpha(@primary, 0.7); }
check, radio {
  min-width: 14px;
  min-height: 14px;
  margin: 0 8px 0 0;
  border: 2px solid @on_surface_variant;
  background-image: none;
  background-color: transparent;
  color: @on_primary;
  box-shadow: none;
}
check { border-radius: 2px; }
radio { border-radius: 999px; }
check:checked, check:indeterminate { background-color: @primary; border-color: @primary; }
radio:checked { border-color: @primary; color: @primary; }
check:disabled, radio:disabled { border-color: alpha(@on_surface, 0.38); }
check:checked:disabled { background-color: alpha(@on_surface, 0.38); border-color: transparent; }
/* A radio or check button drawn as a plain button (the rail's items, the
   segmented buttons) keeps its indicator node, hidden. The base theme gives a
   checked indicator an SVG image that is decoded anew each time the node's
   style is computed, so every selection change parsed three SVG files. */
button > radio, button > check { -gtk-icon-source: none; }

/* ---- Navigation rail and bottom bar ---- */
.nav-rail {
  background-color: @surface;
  min-width: 80px;
  padding: 12px 0;
}
.nav-rail .nav-title {
  color: @primary;
  font-size: 22px;
  font-weight: 700;
  margin: 4px 8px 16px 8px;
}
.bottom-bar {
  background-color: @surface_container;
  min-height: 64px;
}
.nav-item {
  padding: 4px 0;
  border: none;
  border-radius: 0;
  background-color: transparent;
  color: @on_surface_variant;
  font-weight: 500;
  /* Inside the item: the items of the bottom bar touch each other and the
     window's edges. */
  outline-offset: -3px;
  -gtk-outline-radius: 16px;
}
.nav-item:hover, .nav-item:active, .nav-item:checked { background-color: transparent; }
.nav-item .nav-indicator {
  min-width: 56px;
  min-height: 32px;
  border-radius: 16px;
  color: @on_surface_variant;
}
.nav-item:hover .nav-indicator { background-color: alpha(@on_surface, 0.08); }
.nav-item:checked .nav-indicator { background-color: @secondary_container; color: @on_secondary_container; }
.nav-item:checked:hover .nav-indicator {
  background-color: mix(@secondary_container, @on_secondary_container, 0.08);
}
.nav-item .nav-label { font-size: 12px; font-weight: 500; color: @on_surface_variant; margin-top: 4px; }
/* The selected label keeps its weight: a bolder one would be wider, and the
   rail would widen with it. */
.nav-item:checked .nav-label { color: @on_surface; }
/* Six destinations share a phone's 360 pixels. */
.bottom-bar .nav-item .nav-indicator { min-width: 48px; }
.bottom-bar .nav-item .nav-label { font-size: 11px; }

.badge {
  background-color: @error;
  color: @on_error;
  font-size: 11px;
  font-weight: 500;
  min-width: 8px;
  min-height: 16px;
  padding: 0 4px;
  border-radius: 8px;
}

/* ---- Page building blocks ---- */
.page-header { padding: 20px 16px 8px 24px; }
.page-header .page-title { font-size: 24px; font-weight: 400; color: @on_surface; }
.page-header.compact { padding: 4px 8px 0 8px; }
.page-header.compact.empty { padding: 0; min-height: 8px; }
/* A pushed screen's app bar sits where a page's header does. */
.app-bar { padding: 20px 16px 8px 24px; }
/* Tabs follow it at once on a phone: room for the focus ring below. */
.app-bar.compact { padding: 4px 8px 4px 8px; }

.pill {
  font-size: 12px;
  font-weight: 600;
  color: @secondary;
  background-color: alpha(@secondary, 0.14);
  border-radius: 12px;
  padding: 2px 8px;
}

/* Suggestion chips: tags and places to pick with one press. */
button.chip {
  min-height: 24px;
  padding: 2px 12px;
  border-color: @outline;
  border-radius: 8px;
  color: @on_surface_variant;
}
button.chip:hover { background-color: alpha(@on_surface_variant, 0.08); }

/* ---- Message bar ---- */
.message-bar {
  background-color: @inverse_surface;
  color: @inverse_on_surface;
  border-radius: 4px;
  padding: 4px 8px 4px 16px;
  min-height: 40px;
  margin: 8px;
  box-shadow: 0 1px 3px alpha(@shadow, 0.3), 0 4px 8px 3px alpha(@shadow, 0.15);
}
.message-bar label { color: inherit; }
.message-bar button { color: @inverse_primary; }
.message-bar button:hover { background-color: alpha(@inverse_primary, 0.08); }
.message-bar.error { background-color: @error; color: @on_error; }
.message-bar.error button { color: @on_error; }
.message-bar.error button:hover { background-color: alpha(@on_error, 0.08); }

/* ---- Drop overlay ---- */
.drop-overlay { background-color: alpha(@primary, 0.12); }
.drop-overlay .card { padding: 24px 32px; background-color: @surface_container_high; }

/* ---- Overview, search, upload and server pages ---- */
.primary-text { color: @primary; }
.count { font-size: 16px; font-weight: 700; }
button.count-line {
  padding: 2px 8px;
  border-radius: 8px;
  color: @on_surface;
  font-weight: 400;
}
button.count-line:hover { background-color: alpha(@on_surface, 0.08); }
list.boxed-list {
  background-color: @surface_container_low;
  border-radius: 12px;
}
list.boxed-list > row:first-child { border-radius: 12px 12px 0 0; }
list.boxed-list > row:last-child { border-radius: 0 0 12px 12px; }
list.boxed-list > row:only-child { border-radius: 12px; }
.drop-zone {
  min-height: 150px;
  border: 2px solid @outline;
  border-radius: 12px;
  background-color: transparent;
}
.drop-zone.dragging { border-color: @primary; background-color: alpha(@primary, 0.08); }
progressbar.storage-bar trough, progressbar.storage-bar progress { min-height: 6px; border-radius: 3px; }
treeview.view, treeview.view:selected {
  background-color: transparent;
  color: @on_surface;
}
treeview.view:hover { background-color: alpha(@on_surface, 0.04); }

/* ---- Header bar ---- */
headerbar {
  min-height: 40px;
  padding: 4px 8px;
  border: none;
  border-bottom: 1px solid @outline_variant;
  background-image: none;
  background-color: @surface_container;
  color: @on_surface;
  box-shadow: none;
}
headerbar:backdrop { background-color: @surface_container; color: @on_surface_variant; }
headerbar .title { font-size: 16px; font-weight: 500; color: @on_surface; }
headerbar .subtitle { color: @on_surface_variant; }
headerbar button.titlebutton { color: @on_surface_variant; }
.titlebar:not(headerbar) { background-color: @surface_container; }

/* ---- Tabs ---- */
notebook { background-color: transparent; }
notebook.frame { border: 1px solid @outline_variant; border-radius: 0; }
notebook > header {
  background-color: @surface;
  border-color: @outline_variant;
  box-shadow: none;
}
notebook > header tab {
  min-height: 32px;
  padding: 4px 16px;
  color: @on_surface_variant;
  font-weight: 500;
  border: none;
  box-shadow: none;
  background-color: transparent;
}
notebook > header tab:hover { background-color: alpha(@on_surface, 0.08); }
notebook > header tab:checked { color: @primary; box-shadow: inset 0 -3px @primary; }
notebook > stack:not(:only-child) { background-color: @surface; }

/* ---- Lists, scrollbars, progress ---- */
list { background-color: transparent; color: @on_surface; }
row:hover { background-color: alpha(@on_surface, 0.08); }
row:selected { background-color: @secondary_container; color: @on_secondary_container; }
scrollbar { background-color: transparent; border: none; }
scrollbar slider {
  background-color: alpha(@on_surface, 0.38);
  border: 3px solid transparent;
  border-radius: 999px;
  background-clip: padding-box;
}
scrollbar slider:hover { background-color: alpha(@on_surface, 0.6); }
progressbar trough { background-color: @surface_container_highest; border: none; border-radius: 2px; min-height: 4px; }
progressbar progress { background-color: @primary; background-image: none; border: none; border-radius: 2px; min-height: 4px; }
spinner { color: @primary; }
scale trough { background-color: @secondary_container; }
scale highlight { background-color: @primary; background-image: none; }
scale slider { background-color: @primary; background-image: none; border-color: @primary; }

/* ---- Drop-downs, menus, popovers, tooltips ---- */
/* A drop-down reads as one outlined field; with type-to-filter its entry and
   arrow button are joined. */
combobox button.combo {
  min-height: 22px;
  padding: 12px 12px;
  color: @on_surface;
  border-color: @outline;
  border-radius: 4px;
}
combobox button.combo:hover { background-color: alpha(@on_surface, 0.08); }
combobox box.linked > entry { border-right-width: 0; border-radius: 4px 0 0 4px; }
combobox box.linked > button.combo {
  padding: 12px 8px;
  border-left-width: 0;
  border-radius: 0 4px 4px 0;
  color: @on_surface_variant;
}
/* Without an entry the button is the whole field; its focus shows in its
   border, as a text field's does (a button's pill-shaped ring would cross
   the field's square corners). */
combobox box.linked > button.combo:only-child {
  padding: 12px 12px;
  border-left-width: 1px;
  border-radius: 4px;
  color: @on_surface;
  outline-style: none;
}
/* A selector with type-to-filter reads as an outlined field too. */
/* Its focus shows in its border, as a text field's does. */
button.select-field {
  min-height: 22px;
  padding: 12px 12px;
  border-color: @outline;
  border-radius: 4px;
  color: @on_surface;
  font-weight: 400;
  letter-spacing: 0;
  outline-style: none;
}
button.select-field:hover { border-color: @on_surface; background-color: transparent; }
button.select-field:focus,
combobox box.linked > button.combo:only-child:focus {
  border-color: @primary;
  box-shadow: inset 0 0 0 1px @primary;
}
button.select-field image { color: @on_surface_variant; }
/* Pages of a PDF lie on a surface a step darker than the page around. */
.pdf-pages { background-color: @surface_container; }
/* Areas read by scrolling with the keys show their focus ring inside them. */
scrolledwindow.scroll-pane {
  outline-color: alpha(@primary, 0.7);
  outline-style: solid;
  outline-width: 2px;
  outline-offset: -2px;
  -gtk-outline-radius: 0;
}
popover, menu, .menu, .popup {
  background-color: @surface_container;
  color: @on_surface;
  border: none;
  border-radius: 4px;
  box-shadow: none;
}
popover { padding: 4px; border: 1px solid @outline_variant; border-radius: 12px; }
menuitem, modelbutton { color: @on_surface; padding: 6px 12px; }
menuitem:hover, modelbutton:hover { background-color: alpha(@on_surface, 0.08); color: @on_surface; }
tooltip, tooltip.background {
  background-color: @inverse_surface;
  color: @inverse_on_surface;
  border-radius: 4px;
  border: none;
  box-shadow: none;
  text-shadow: none;
}
tooltip * { color: @inverse_on_surface; }
)css";

}  // namespace

// Builds the text in three parts: a heading comment, one @define-color line per role, then the
// fixed rules. The scheme is taken as it is: no colour is derived, checked or adjusted here, so a
// default-constructed scheme, whose roles are all 0, would give #000000 for each name and black
// text on black surfaces. A caller with its own seed or contrast level builds the scheme with
// tonalSpotScheme and passes it to this overload.
std::string themeCss(const ColorScheme& scheme) {
    std::string css =
        scheme.brightness == Brightness::Dark ? "/* Tavlo dark */\n" : "/* Tavlo light */\n";
    // The vector returned by namedRoles is a temporary, but the range-for keeps it alive until the
    // loop ends, so binding name and argb by reference is sound. Calling a member on that
    // temporary inside the loop header could break this before C++23. One pass for primary =
    // 0xFF6750A4 appends "@define-color primary #6750A4;" and a newline.
    for (const auto& [name, argb] : namedRoles(scheme)) {
        // The trailing space is part of the syntax: without it the at-keyword and the role name
        // would run together as @define-colorprimary, which GTK doesn't know. @define-color is
        // GTK's own extension, not standard CSS, so the text is of use to GTK only.
        css += "@define-color ";
        // The name goes in without the @, which belongs only to the places that use the colour:
        // defined as on_surface, used as @on_surface. It is a C string, so the append reads up to
        // its terminating zero and a null pointer in the table would be undefined behaviour.
        css += name;
        // Keeps the name and the colour apart as two tokens, as the definition needs.
        css += ' ';
        // hexOf drops the alpha byte, so a role is always defined as an opaque colour: 0x80FF0000
        // and 0xFFFF0000 both give #FF0000. Translucency has to be asked for in the rules. There,
        // alpha(@primary, 0.08) lays a thin tint over whatever is behind a transparent control,
        // while mix(@primary, @on_primary, 0.08) gives an opaque blend for a filled one: a channel
        // of 100 mixed with 255 becomes 100 * 0.92 + 255 * 0.08, about 112. Using alpha on a
        // filled button would let the surface behind show through instead.
        css += hexOf(argb);
        css += ";\n";
    }
    // The rules are appended unchanged, with no placeholders to fill in, so percent signs and
    // braces need no escaping. Heights in them are sums, because GTK's min-height covers the
    // content only: a button is 22 + 2 * 4 padding + 2 * 1 border = 32 px, a text field 22 + 2 *
    // 12 + 2 * 1 = 48 px. Changing a padding or a border width therefore changes the control's
    // height unless min-height makes up for it. This is also why plain buttons carry a transparent
    // border: outlined ones only recolour it and keep the same size.
    css += k_components;
    // The order of the rules in the returned text matters, since between selectors of equal weight
    // the later one wins. For example, .segmented > button:checked follows :hover so that a
    // selected segment keeps its container colour under the pointer, and the heavier
    // :checked:hover rule then adds the hover tint. Sorting or regrouping the rules can change
    // such results without any error. The caller receives its own string, independent of the
    // scheme.
    return css;
}

// Shortcut for the application's own colours, where only light or dark is left to choose. The two
// overloads can't be confused: Brightness is a scoped enum, so neither an integer nor a bool
// converts to it, and a ColorScheme isn't created from it implicitly.
std::string themeCss(Brightness brightness) {
    // The inner call yields a ColorScheme, so this reaches the other overload and doesn't recurse;
    // the temporary scheme lives until that call has returned. Leaving out the third argument
    // selects contrast level 0.0, the standard one. The scheme is computed anew on each call, so a
    // caller that needs the text often may want to keep it. The heading follows the brightness
    // stored in the scheme, not this parameter directly.
    return themeCss(tonalSpotScheme(k_seed_color, brightness));
}

}  // namespace tavlo::ui
