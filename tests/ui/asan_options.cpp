// The AddressSanitizer flavour of the screen tests looks for memory used
// after it was freed, not for leaks: GTK, fontconfig and the type system keep
// allocations for the whole process on purpose.

#include <stdlib.h>

extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

// GLib's slice allocator would hide freed GObjects from the sanitizer.
__attribute__((constructor)) static void useMallocForGObjects() {
    setenv("G_SLICE", "always-malloc", 0);
}
