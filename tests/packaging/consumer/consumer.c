/* consumer - links the installed libraries and calls them; prints
   "consumer: 73 73 X" (and the run library's version when built with it). */
#include <qorvel_results.h>
#ifdef CONSUMER_WITH_RUN
#include <qorvel_run.h>
#endif

#include <stdio.h>
#include <string.h>

int main(void)
{
    int32_t integer = 0;
    float real = 0.0f;
    char text[2] = {'-', '\0'};
    DUMMY_INTEGER(&integer);
    DUMMY_REAL(&real);
    DUMMY_CHAR(text);
    printf("consumer: %d %g %c\n", (int)integer, real, text[0]);
    int ok = integer == 73 && real == 73.0f && text[0] == 'X';
#ifdef CONSUMER_WITH_RUN
    const char *version = qorvel_run_version();
    printf("run library: %s\n", version ? version : "(null)");
    ok = ok && version != NULL;
#endif
    return ok ? 0 : 1;
}
