/*
 * Passes the command line to syncstick::run and returns its exit status.
 */
#include "cli.h"

int main(int argc, char** argv) {
    return syncstick::run(argc, argv);
}
