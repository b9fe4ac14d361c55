// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into the wine processes of the HID testbed (testbed.cpp), before umockdev's
// preload library: opening an emulated hidraw node fails with EACCES, as for a user whom the
// udev rules give no access, while a file of the node's name (or "all") is in the folder
// $DRMTX_REFUSED_NODES. The testbed itself runs as root, whom no file mode stops, and wine's
// driver opens the nodes in a process of its own; so the refusal is decided here.
#include "forward_open.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool refused(const char *path)
{
    static const char kNodes[] = "/dev/hidraw";
    const char *dir = std::getenv("DRMTX_REFUSED_NODES");
    if (!dir || !path || std::strncmp(path, kNodes, sizeof kNodes - 1) != 0)
        return false;
    const std::string folder(dir);
    return access((folder + "/all").c_str(), F_OK) == 0 || access((folder + "/" + (path + 5)).c_str(), F_OK) == 0;
}

int opened(const char *name, const char *path, int flags, va_list args)
{
    if (refused(path)) {
        errno = EACCES;
        return -1;
    }
    return ForwardOpen(name, path, flags, args);
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = opened("open", path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = opened("open64", path, flags, args);
    va_end(args);
    return fd;
}
