/*
 * Builds core X key and focus events by hand and sends them straight to one window's X id,
 * flushing the connection after each call without waiting for the events to be handled.
 */
#include "x11_keys.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tavlo::ui::testing {

void sendKey(GdkWindow* window, guint16 keycode, GdkModifierType state) {
    XKeyEvent press{};
    press.type = KeyPress;
    press.send_event = True;
    press.display = GDK_WINDOW_XDISPLAY(window);
    press.window = GDK_WINDOW_XID(window);
    press.root = DefaultRootWindow(press.display);
    press.subwindow = None;
    press.time = CurrentTime;
    press.x = press.y = 1;
    press.x_root = press.y_root = 1;
    // Other state bits, such as Caps Lock or held mouse buttons, are dropped.
    press.state = state & (ShiftMask | ControlMask | Mod1Mask);
    press.keycode = keycode;
    press.same_screen = True;
    XKeyEvent release = press;
    release.type = KeyRelease;
    // Propagation is on: if no client selected key presses on this window, the server tries its
    // ancestors.
    XSendEvent(press.display, press.window, True, KeyPressMask, reinterpret_cast<XEvent*>(&press));
    XSendEvent(press.display, press.window, True, KeyReleaseMask,
               reinterpret_cast<XEvent*>(&release));
    XFlush(press.display);
}

void sendFocus(GdkWindow* window, bool in) {
    XFocusChangeEvent change{};
    change.type = in ? FocusIn : FocusOut;
    change.send_event = True;
    change.display = GDK_WINDOW_XDISPLAY(window);
    change.window = GDK_WINDOW_XID(window);
    change.mode = NotifyNormal;
    change.detail = NotifyNonlinear;
    // No propagation here, so an ancestor window never receives the focus change in its place.
    XSendEvent(change.display, change.window, False, FocusChangeMask,
               reinterpret_cast<XEvent*>(&change));
    XFlush(change.display);
}

}  // namespace tavlo::ui::testing
