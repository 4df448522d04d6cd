/* sample_host - a small C host: writes a sample ZZL file (header and node
   labels) and its ZZN results file into a fresh temporary directory, reads
   them back through PROCESS_ZZL, PROCESS_VARS and PROCESS_LABELS, turns a
   time window into saved steps with PREPROCESS_ZZN, reads the window with
   PROCESS_ZZN and prints what it got.

       sample_host [DIRECTORY]

   Given an existing DIRECTORY, it writes the sample run there and keeps it
   (sample.zzl, sample.zzn) for other tools to read. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* mkdtemp */
#endif
#include <qorvel_results.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#define chdir _chdir
#define rmdir _rmdir
#else
#include <unistd.h>
#endif

static void put_int32(unsigned char *file, size_t offset, int32_t value)
{
    memcpy(file + offset, &value, 4); /* hosts and files are little-endian */
}

static void put_real32(unsigned char *file, size_t offset, float value)
{
    memcpy(file + offset, &value, 4);
}

static int make_scratch_directory(char *path, size_t size)
{
#ifdef _WIN32
    char base[MAX_PATH];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length >= sizeof base) return 0;
    snprintf(path, size, "%sqorvel_sample_%lu", base, (unsigned long)GetCurrentProcessId());
    return CreateDirectoryA(path, NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
#else
    const char *base = getenv("TMPDIR");
    snprintf(path, size, "%s/qorvel_sample_XXXXXX", base && *base ? base : "/tmp");
    return mkdtemp(path) != NULL;
#endif
}

int main(int argc, char **argv)
{
    const int keep = argc > 1;
    char directory[512];
    if (keep) {
        snprintf(directory, sizeof directory, "%s", argv[1]);
    } else if (!make_scratch_directory(directory, sizeof directory)) {
        fprintf(stderr, "sample_host: cannot create a temporary directory\n");
        return 1;
    }
    /* The library writes its error log into the current directory. */
    if (chdir(directory) != 0) {
        fprintf(stderr, "sample_host: cannot enter %s\n", directory);
        return 1;
    }

    /* Classic header: five 128-byte records, then one label record of ten
       12-character labels (and an 8-byte gap). */
    static const char *const labels[] = {"Weir inlet", "Bridge", "Sluice out"};
    unsigned char header[768] = {0};
    memset(header, ' ', 120);
    memset(header + 640, ' ', 128);
    for (size_t i = 0; i < 3; ++i) memcpy(header + 640 + 12 * i, labels[i], strlen(labels[i]));
    memcpy(header, "Sample run", 10);
    put_real32(header, 256, 60.0f); /* time step, s */
    put_int32(header, 260, 1);      /* first step */
    put_int32(header, 384, 101);    /* last step */
    put_int32(header, 388, 5);      /* steps per save */
    put_int32(header, 392, 3);      /* nodes */
    put_int32(header, 396, 12);     /* label length */
    FILE *out = fopen("sample.zzl", "wb");
    if (!out || fwrite(header, 1, sizeof header, out) != sizeof header || fclose(out) != 0) {
        fprintf(stderr, "sample_host: cannot write sample.zzl\n");
        return 1;
    }

    char file_name[255];
    memset(file_name, ' ', sizeof file_name);
    memcpy(file_name, "sample.zzl", 10);
    char title[129] = {0};
    int32_t node_count = 0, label_length = 0, first_step = 0, last_step = 0;
    int32_t variable_count = 0, extra_words[5] = {0}, status = -1;
    float time_step = 0.0f, save_interval = 0.0f;
    const qorvel_flag32 combined = 0;
    PROCESS_ZZL(file_name, title, &node_count, &label_length, &time_step, &first_step,
                &last_step, &save_interval, &combined, &variable_count, extra_words, &status);

    printf("directory      %s\n", directory);
    printf("status         %d\n", (int)status);
    printf("title          %.128s\n", title);
    printf("nodes          %d\n", (int)node_count);
    printf("label length   %d\n", (int)label_length);
    printf("time step      %g s\n", time_step);
    printf("time steps     %d to %d\n", (int)first_step, (int)last_step);
    printf("save interval  %g s\n", save_interval);
    printf("variables      %d\n", (int)variable_count);

    /* The classic layout has the six built-in variables; the flag is clear. */
    char names[6][32];
    int32_t names_status = -1;
    PROCESS_VARS(file_name, &variable_count, &names[0][0], &combined, &names_status);
    for (int f = 0; f < 6; ++f) printf("variable %d     %.32s\n", f + 1, names[f]);

    /* Slots are 12 characters; blank them first, since a label of 8
       characters fills only the first 8. */
    char node_labels[3][12];
    memset(node_labels, ' ', sizeof node_labels);
    int32_t labels_status = -1;
    if (node_count == 3)
        PROCESS_LABELS(file_name, &node_count, &node_labels[0][0], &label_length, &labels_status);
    for (int i = 0; i < 3; ++i) printf("node %d         %.12s\n", i + 1, node_labels[i]);

    /* Results: 21 saved steps (time steps 1, 6, ..., 101) of 3 nodes with
       6 variables each, step block after step block. */
    enum { saved_steps = 21, sample_nodes = 3, sample_variables = 6 };
    static unsigned char results[4 * saved_steps * sample_nodes * sample_variables];
    for (int t = 0; t < saved_steps; ++t)
        for (int j = 0; j < sample_nodes; ++j)
            for (int v = 0; v < sample_variables; ++v) {
                const float x = (float)((j + 1) * (v + 1)) + (float)((t * 7 + j * 3 + v) % 11) * 0.5f;
                put_real32(results, (size_t)4 * ((t * sample_nodes + j) * sample_variables + v), x);
            }
    out = fopen("sample.zzn", "wb");
    if (!out || fwrite(results, 1, sizeof results, out) != sizeof results || fclose(out) != 0) {
        fprintf(stderr, "sample_host: cannot write sample.zzn\n");
        return 1;
    }

    /* From half an hour to an hour and a quarter; the steps are given out of
       order (0, -1), so the times count. */
    const float window_times[2] = {0.5f, 1.25f};
    const int32_t window_steps[2] = {0, -1};
    int32_t window[2] = {-1, -1};
    PREPROCESS_ZZN(window_times, window_steps, &time_step, &first_step, &last_step, &save_interval, window);
    printf("window         %g h to %g h: saved steps %d to %d\n", window_times[0], window_times[1],
           (int)window[0], (int)window[1]);

    char results_name[255];
    memset(results_name, ' ', sizeof results_name);
    memcpy(results_name, "sample.zzn", 10);
    const int32_t all_nodes = 0, stride = 1, zzn_variables = sample_variables;
    const int32_t span = window[1] - window[0];
    int32_t results_status = -1;
    static float values[sample_nodes * sample_variables * saved_steps];
    float maxima[sample_nodes * sample_variables], minima[sample_nodes * sample_variables];
    int32_t max_slot[sample_nodes * sample_variables], min_slot[sample_nodes * sample_variables];
    if (span >= 0 && span < saved_steps)
        PROCESS_ZZN(results_name, &all_nodes, &node_count, &combined, &zzn_variables, &span, &stride, values,
                    maxima, minima, max_slot, min_slot, &results_status, window);
    printf("results status %d\n", (int)results_status);
    if (results_status == 0) {
        /* values(j, v, s) is element ((s-1)*NV + (v-1))*NN + (j-1). */
        printf("node 2, %.13s over the window:\n", names[0]);
        for (int s = 1; s <= span + 1; ++s)
            printf("  saved step %2d  %g\n", (int)window[0] + s - 1,
                   values[((s - 1) * sample_variables + 0) * sample_nodes + 1]);
        /* PROCESS_ZZN numbers slots from 1 in the window; saved steps count
           from 0 in the file: the slot's saved step is window[0] + slot - 1. */
        printf("extremes (node, variable: minimum at saved step, maximum at saved step):\n");
        for (int v = 0; v < sample_variables; ++v)
            for (int j = 0; j < sample_nodes; ++j) {
                const int e = v * sample_nodes + j;
                printf("  %d, %-13.13s %6g at %2d  %6g at %2d\n", j + 1, names[v], minima[e],
                       (int)(window[0] + min_slot[e] - 1), maxima[e], (int)(window[0] + max_slot[e] - 1));
            }
    }

    if (!keep) {
        remove("sample.zzl");
        remove("sample.zzn");
        remove("qorvel_errorlog.txt");
        if (chdir("..") == 0) rmdir(directory);
    }
    return status == 0 && names_status == 0 && labels_status == 0 && results_status == 0 ? 0 : 1;
}
