/* Loads the library at run time the way a host does (Excel's Declare, ctypes,
   loadlibrary) and resolves every routine of the .def by name and, on
   Windows, by ordinal. The list comes from the .def at build time
   (qorvel_routines.h), so a routine added there is checked here at once. */
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr */
#endif
#include <stdio.h>
#include <string.h>

#include "qorvel_routines.h"

struct routine {
    const char *name;
    unsigned ordinal;
};

static const struct routine routines[] = {
#define QR_ROUTINE(name, ordinal) {#name, ordinal},
    QORVEL_ROUTINES
#undef QR_ROUTINE
};
enum { routine_count = sizeof routines / sizeof routines[0] };

static int failures;

static void report(const char *what, const char *name)
{
    fprintf(stderr, "FAIL: %s: %s\n", name, what);
    ++failures;
}

#ifdef _WIN32
#include <windows.h>

static int listed_ordinal(unsigned ordinal)
{
    for (int i = 0; i < routine_count; ++i)
        if (routines[i].ordinal == ordinal) return 1;
    return 0;
}

int main(void)
{
    HMODULE lib = LoadLibraryA("qorvel_results.dll");
    if (!lib) {
        fprintf(stderr, "FAIL: LoadLibraryA(qorvel_results.dll): error %lu\n",
                (unsigned long)GetLastError());
        return 1;
    }
    for (int i = 0; i < routine_count; ++i) {
        FARPROC by_name = GetProcAddress(lib, routines[i].name);
        FARPROC by_ordinal =
            GetProcAddress(lib, MAKEINTRESOURCEA(routines[i].ordinal));
        if (!by_name) report("not found by name", routines[i].name);
        if (!by_ordinal) report("not found by ordinal", routines[i].name);
        if (by_name && by_ordinal && by_name != by_ordinal)
            report("name and ordinal give different addresses", routines[i].name);
        printf("%-16s @%-2u %p\n", routines[i].name, routines[i].ordinal,
               (void *)by_name);
    }
    /* An ordinal that resolves without being listed would let a host bind to
       something we never promised. */
    for (unsigned ordinal = 1; ordinal <= 64; ++ordinal) {
        if (!listed_ordinal(ordinal) &&
            GetProcAddress(lib, MAKEINTRESOURCEA(ordinal))) {
            char label[32];
            snprintf(label, sizeof label, "@%u", ordinal);
            report("resolves but is not in the .def", label);
        }
    }
    if (!FreeLibrary(lib)) report("FreeLibrary failed", "qorvel_results.dll");
    return failures ? 1 : 0;
}

#else
#include <dlfcn.h>

int main(void)
{
    void *lib = dlopen("libqorvel_results.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
        return 1;
    }
    /* Hosts that pin the ABI load the SONAME; it must be the same library. */
    void *by_soname = dlopen("libqorvel_results.so.0", RTLD_NOW | RTLD_LOCAL);
    if (by_soname != lib) report("dlopen by SONAME gives another handle", "libqorvel_results.so.0");
    for (int i = 0; i < routine_count; ++i) {
        void *address = dlsym(lib, routines[i].name);
        if (!address) {
            report("not found", routines[i].name);
            continue;
        }
        Dl_info info;
        if (!dladdr(address, &info) || !info.dli_fname ||
            !strstr(info.dli_fname, "libqorvel_results.so"))
            report("resolves outside the library", routines[i].name);
        printf("%-16s %p\n", routines[i].name, address);
    }
    if (by_soname) dlclose(by_soname);
    if (dlclose(lib) != 0) report(dlerror(), "dlclose");
    return failures ? 1 : 0;
}
#endif
