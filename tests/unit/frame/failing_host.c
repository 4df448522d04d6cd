/* failing_host.c - a host whose header query fails, for the error log tests.
 *
 *   failing_host NAME   runs PROCESS_ZZL on NAME (classic layout) in the
 *                       current directory and prints the status
 *
 * The shell script around it plants things where the error log goes and
 * checks what became of them; this program only has to make the library
 * report a failure and say which status came back.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <qorvel_results.h>

int main(int argc, char **argv)
{
    char name[255], title[128];
    int32_t node_count, label_length, first_step, last_step, variable_count, extra[5], status = -1;
    float time_step, save_interval;
    const qorvel_flag32 combined = 0;
    size_t length;

    if (argc != 2) {
        fprintf(stderr, "usage: failing_host NAME\n");
        return 2;
    }
    length = strlen(argv[1]);
    if (length > sizeof name) length = sizeof name;
    memset(name, ' ', sizeof name);
    memcpy(name, argv[1], length);
    PROCESS_ZZL(name, title, &node_count, &label_length, &time_step, &first_step, &last_step,
                &save_interval, &combined, &variable_count, extra, &status);
    printf("%d\n", (int)status);
    return 0;
}
