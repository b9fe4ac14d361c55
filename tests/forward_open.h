// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// For test code that stands in front of the C library's open() and open64(): passes a call on
// to the next definition of the same name (the C library's, or umockdev's preload library's),
// with the mode that O_CREAT and O_TMPFILE bring.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

inline int ForwardOpen(const char *name, const char *path, int flags, va_list args)
{
    using OpenFn = int (*)(const char *, int, ...);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
        mode = va_arg(args, mode_t);
    const auto next = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, name));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, flags, mode);
}
