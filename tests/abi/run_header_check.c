/* The run-handle header as a C host sees it: compiled as C99 and C11 with
   -Wpedantic -Werror, included twice, with the version the build expects
   and every function of qorvel_run.def declared and linked. */
#include <qorvel_run.h>
#include <qorvel_run.h>

#include <stdio.h>
#include <string.h>

#include "qorvel_run_functions.h"

#if !defined(QORVEL_RUN_VERSION_MAJOR) || !defined(QORVEL_RUN_VERSION_MINOR) || \
    !defined(QORVEL_RUN_VERSION_PATCH)
#error "the header must define QORVEL_RUN_VERSION_MAJOR, _MINOR and _PATCH"
#endif
#if QORVEL_RUN_VERSION_MAJOR != QR_EXPECTED_MAJOR || QORVEL_RUN_VERSION_MINOR != QR_EXPECTED_MINOR || \
    QORVEL_RUN_VERSION_PATCH != QR_EXPECTED_PATCH
#error "the header's version differs from QORVEL_RUN_VERSION in CMakeLists.txt"
#endif

/* The same two-level stringizing as the library's, so that equal numbers give equal text: 2, 1 and
   0 become "2.1.0". */
#define QR_TEXT(x) #x
#define QR_VERSION_TEXT(major, minor, patch) QR_TEXT(major) "." QR_TEXT(minor) "." QR_TEXT(patch)

/* One function pointer type for the table, since the functions have different signatures; C and
   C++ both allow a cast between function pointer types. */
typedef void (*qr_any_function)(void);

int main(void)
{
    /* Each QR_RUN_FUNCTION entry becomes its name and its address, and taking the address makes
       the linker resolve every function in the list. */
    static const struct {
        const char *name;
        qr_any_function address;
    } functions[] = {
#define QR_RUN_FUNCTION(name, ordinal) {#name, (qr_any_function)name},
        QORVEL_RUN_FUNCTIONS
#undef QR_RUN_FUNCTION
    };
    const char *expected = QR_VERSION_TEXT(QR_EXPECTED_MAJOR, QR_EXPECTED_MINOR, QR_EXPECTED_PATCH);
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        if (!functions[i].address) {
            fprintf(stderr, "FAIL: %s has no address\n", functions[i].name);
            ++failures;
        }
    }
    /* Compares the library's version text at run time with the one this test expects, so a header
       and a library of different versions fail here. */
    if (strcmp(qorvel_run_version(), expected) != 0) {
        fprintf(stderr, "FAIL: qorvel_run_version() is %s, expected %s\n", qorvel_run_version(), expected);
        ++failures;
    }
    /* QORVEL_RUN_OK must read "success", and a status that is not one (-1) must still give text
       rather than NULL. */
    if (strcmp(qorvel_run_status_text(QORVEL_RUN_OK), "success") != 0 || qorvel_run_status_text(-1) == NULL) {
        fprintf(stderr, "FAIL: qorvel_run_status_text\n");
        ++failures;
    }
    printf("%u functions declared and linked\n", (unsigned)(sizeof functions / sizeof functions[0]));
    return failures ? 1 : 0;
}
