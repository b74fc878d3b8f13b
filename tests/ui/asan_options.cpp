// The AddressSanitizer flavour of the screen tests looks for memory used
// after it was freed and for memory the views leak. fontconfig and GLib keep
// a few allocations for the whole process on purpose; lsan_suppressions.txt
// names each of them with its reason, so every other leak fails the program
// at its exit.

#include <stdlib.h>

extern "C" const char* __asan_default_options() {
    // Whole stacks for every allocation: the system's libraries have no frame
    // pointers, so the fast unwinder would stop in GLib and a suppression
    // could not tell the toolkit's allocations from the app's.
    return "detect_leaks=1:fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVLO_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

// GLib's slice allocator would hide freed GObjects from the sanitizer.
__attribute__((constructor)) static void useMallocForGObjects() {
    setenv("G_SLICE", "always-malloc", 0);
}
