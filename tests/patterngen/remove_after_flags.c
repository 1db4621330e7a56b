/* Preloaded into patterngen by one test: right after the kernel has answered
 * a flags request, the interface named in it is deleted, so that the request
 * that follows meets an interface that has just gone, as when an interface is
 * removed between two requests. The kernel answers every request itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>

/* The shell that deletes the interface must not load this library too. */
__attribute__((constructor)) static void forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real_ioctl)(int, unsigned long, ...);
    char command[64];
    void *argument;
    va_list arguments;
    int result;

    va_start(arguments, request);
    argument = va_arg(arguments, void *);
    va_end(arguments);
    if (!real_ioctl)
        real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    result = real_ioctl(fd, request, argument);
    if (request == SIOCGIFFLAGS) {
        snprintf(command, sizeof command, "ip link del %.15s", ((struct ifreq *)argument)->ifr_name);
        if (system(command) != 0)
            fprintf(stderr, "remove_after_flags: %s failed\n", command);
    }
    return result;
}
