#pragma once

// The app's GTK 3 theme: Material 3 colours of the seed #2F5F8A, Material 3
// component shapes at compact density, as one CSS text applied over Adwaita.
//
// Every colour role is a named colour (@primary, @on_primary,
// @primary_container, @surface_container_low, @outline_variant, ...; the
// role's name in snake case), so screens may use them in their own CSS.
//
// Style classes for the screens:
//   button.filled            filled button (primary); also .suggested-action
//   button.tonal             filled tonal button (secondary container)
//   button.outlined          outlined button
//   button.text              text button; .flat looks the same
//   button.destructive-action  filled button in the error colour
//   button.image-button      icon button (GTK sets the class itself)
//   .card                    elevated card: surface container low, 12 px corners
//   box.linked.segmented     segmented button: toggle or radio buttons in a
//                            linked box; :checked marks the selected segment
//   switch, checkbutton, radiobutton, entry, notebook, scrollbar, tooltip,
//   popover, menu, headerbar: styled by node name
//   .nav-rail                the vertical navigation rail (a vertical box)
//   .nav-rail .nav-title     "Tavlo" above the destinations
//   .nav-item                a destination: a toggle/radio button (indicator
//                            off) holding a vertical box with .nav-indicator
//                            (the icon, in an overlay with the badge) and
//                            .nav-label; :checked marks the selected one
//   .badge                   count badge on a destination (error colours)
//   .bottom-bar              the bottom navigation bar (a horizontal box of
//                            .nav-item buttons)
//   .page-header             a page's title row; .page-title for its title;
//                            .page-header.compact for the narrow layout,
//                            .page-header.compact.empty when it has no actions
//   .pill                    small label on a tinted background
//   .message-bar             transient message (inverse surface); with
//                            .error in the error colours; buttons inside are
//                            its actions
//   .drop-overlay            covers the window while files are dragged over
//   typography: .headline-medium .headline-small .title-large .title-medium
//               .body-small .monospace-code; colour: .error-text .tertiary-text
//               .dim-label

#include <string>

#include "theme/material_color.h"

namespace tavlo::ui {

// The seed every scheme of the app is derived from (opaque; 47, 95, 138).
constexpr Argb k_seed_color = 0xFF2F5F8A;

// The CSS of the theme for this scheme.
std::string themeCss(const ColorScheme& scheme);

// The CSS of the app's theme for a brightness.
std::string themeCss(Brightness brightness);

}  // namespace tavlo::ui
