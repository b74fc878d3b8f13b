#include <stdlib.h>

#include "my_application.h"

int main(int argc, char** argv) {
    // The app switches GTK's language by replacing LANGUAGE while GTK's own
    // threads (D-Bus, accessibility) read the environment. Replacing a
    // variable that exists only swaps one pointer; adding one reallocates the
    // environment under their feet. So it exists before the first thread
    // does; gettext reads an empty LANGUAGE as none.
    setenv("LANGUAGE", "", 0);
    MyApplication* app = my_application_new();
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
