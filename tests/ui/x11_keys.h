#pragma once

// A key press sent through the X server, for the screen tests' pressKey().

#include <gdk/gdk.h>

namespace tavlo::ui::testing {

// Sends a press and a release of the key `keycode`, with the modifiers of
// `state` held (Shift, Control, Alt), to the X window of `window`.
//
// The X server delivers them to that very window, as the keyboard does to
// the focused one: other tests' windows on the same display, and which
// window has the input focus, play no part. The pointer stays where it is
// (gdk_test_simulate_key() would move it, and with it the hover in the other
// tests' windows). GDK then reads them as it reads a real key: the key value
// comes from the keyboard's layout (Shift+Tab arrives as ISO_Left_Tab), and
// GTK hands the press on as any other, through the grabs of dialogs and
// menus to the window's focus widget, and makes the focus visible. GDK reads
// such events only while it takes its input from core X events rather than
// from XInput 2 (gdk_disable_multidevice() before GTK opens the display).
void sendKey(GdkWindow* window, guint16 keycode, GdkModifierType state);

// Tells the X window of `window` that it got (or lost) the keyboard focus,
// as a window manager's focus change does: GTK then treats the window as
// the active one (or no longer), as it does for the window a user types
// into. Only this window hears of it; the display's real input focus, which
// other tests' windows share, stays where it is.
void sendFocus(GdkWindow* window, bool in);

}  // namespace tavlo::ui::testing
