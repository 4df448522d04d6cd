/* The public header as a C host sees it: compiled as C99 and C11 with
   -Wpedantic -Werror, included twice, with the version the build expects
   and every routine of the .def declared. Linking this against the shared
   library proves the declarations carry C linkage and, on Windows, that the
   import library serves them. */
#include <qorvel_results.h>
#include <qorvel_results.h>

#include <stdio.h>

#include "qorvel_routines.h"

#if !defined(QORVEL_RESULTS_VERSION_MAJOR) || !defined(QORVEL_RESULTS_VERSION_MINOR) || \
    !defined(QORVEL_RESULTS_VERSION_PATCH)
#error "the header must define QORVEL_RESULTS_VERSION_MAJOR, _MINOR and _PATCH"
#endif
#if QORVEL_RESULTS_VERSION_MAJOR != QR_EXPECTED_MAJOR || \
    QORVEL_RESULTS_VERSION_MINOR != QR_EXPECTED_MINOR || \
    QORVEL_RESULTS_VERSION_PATCH != QR_EXPECTED_PATCH
#error "the header's version differs from project() in CMakeLists.txt"
#endif

typedef void (*qr_any_routine)(void);

int main(void)
{
    static const struct {
        const char *name;
        qr_any_routine address;
    } routines[] = {
#define QR_ROUTINE(name, ordinal) {#name, (qr_any_routine)name},
        QORVEL_ROUTINES
#undef QR_ROUTINE
    };
    int failures = 0;
    for (size_t i = 0; i < sizeof routines / sizeof routines[0]; ++i) {
        if (!routines[i].address) {
            fprintf(stderr, "FAIL: %s has no address\n", routines[i].name);
            ++failures;
        }
    }
    printf("%u routines declared and linked\n", (unsigned)(sizeof routines / sizeof routines[0]));
    return failures ? 1 : 0;
}
