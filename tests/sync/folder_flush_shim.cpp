// Loaded into tavlo-sync with LD_PRELOAD by the tests of folder flushes: makes
// every fsync of a folder fail with the error named in
// TAVLO_TEST_FOLDER_FLUSH_ERROR ("EINVAL" or "EIO"), as on a file system that
// cannot flush a single folder, or one whose device fails. Files flush as
// usual.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
    struct stat st {};
    const char* error = std::getenv("TAVLO_TEST_FOLDER_FLUSH_ERROR");
    if (error != nullptr && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = std::strcmp(error, "EIO") == 0 ? EIO : EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
