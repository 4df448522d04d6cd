/* sample_host - a small C host: writes a sample ZZL file (header and node
   labels) into a fresh temporary directory, reads it back through
   PROCESS_ZZL, PROCESS_VARS and PROCESS_LABELS and prints what it got. */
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

int main(void)
{
    char directory[512];
    if (!make_scratch_directory(directory, sizeof directory)) {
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
    printf("steps          %d to %d\n", (int)first_step, (int)last_step);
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

    remove("sample.zzl");
    remove("qorvel_errorlog.txt");
    if (chdir("..") == 0) rmdir(directory);
    return status == 0 && names_status == 0 && labels_status == 0 ? 0 : 1;
}
