// run_open_routine_test.cpp - opening runs through the shipped library:
// layout detection, the description, texts, header checks and paths.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "header_calls.h"
#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;
namespace fs = std::filesystem;

std::vector<std::string> labels_for(std::int32_t count) {
    std::vector<std::string> labels;
    for (std::int32_t i = 0; i < count; ++i) labels.push_back("N" + std::to_string(1000 + i));
    return labels;
}

// Writes through a path object, so UTF-8 names reach the file system as
// characters rather than bytes of the local code page.
void write_at(const fs::path& path, const bytes& content) {
    // Opening with trunc makes each call replace any earlier file at that path; the ASSERT ends
    // only this helper, so callers carry on after a failed write and later checks fail on their
    // own.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path.string();
}

// Copies the path's UTF-8 bytes into a plain std::string, since the library takes char paths and
// expects UTF-8.
std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Inverse of utf8_of: the u8string constructor makes the path read the bytes as UTF-8, not as the
// local code page.
fs::path path_of_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The results file gets six values per node per step, the variable count the tests below expect
// for a classic pair.
void write_classic(const std::string& zzl, const std::string& zzn, const run_header& h, std::int32_t steps) {
    write_file(zzl, classic_zzl(h, labels_for(h.node_count)));
    write_file(zzn, classic_zzn(h.node_count, 6, steps));
}

TEST(run_open, classic_pair_from_either_file_in_any_letter_case) {
    struct pair_case {
        const char* zzl;
        const char* zzn;
        const char* opened;
    };
    // Each case names the header file, the results file, and which of the two is opened; the
    // letter cases are mixed so the partner must be found regardless of case.
    const pair_case cases[] = {
        {"a.zzl", "a.zzn", "a.zzl"}, {"b.zzl", "b.zzn", "b.zzn"}, {"c.ZZL", "c.ZZN", "c.ZZL"},
        {"d.zzl", "d.ZZN", "d.zzl"}, {"e.Zzl", "e.zZn", "e.zZn"}, {"f.ZZL", "f.zzn", "f.zzn"},
    };
    scratch_directory dir;
    run_header h = sample_header();
    h.node_count = 5;
    // All pairs share one scratch directory; their first letters differ, so no case overwrites
    // another's files.
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.opened);
        write_classic(c.zzl, c.zzn, h, 7);
        std::int32_t status = -1;
        qorvel_run_error error;
        run_ptr run = open_run(c.opened, &status, &error);
        ASSERT_EQ(status, QORVEL_RUN_OK) << error.message;
        EXPECT_EQ(error.status, QORVEL_RUN_OK);
        const qorvel_run_info info = info_of(run.get());
        EXPECT_EQ(info.layout, QORVEL_RUN_LAYOUT_CLASSIC);
        EXPECT_EQ(info.step_count, 7);
        // The header file is the .zzl one whichever was named (compared
        // without case: Windows finds the partner in any case at once).
        const std::string header = text_of([&](char* b, std::size_t n, std::size_t* l) {
            return qorvel_run_path(run.get(), QORVEL_RUN_HEADER_FILE, b, n, l);
        });
        // The header name is always five characters, such as "a.zzl" or "e.Zzl", so index 4 is the
        // last letter of the extension.
        ASSERT_EQ(header.size(), 5u);
        EXPECT_EQ(std::tolower(header[4]), 'l');
    }
}

TEST(run_open, classic_description_names_and_labels) {
    scratch_directory dir;
    for (std::int32_t label_length : {12, 8, 5}) {
        SCOPED_TRACE(label_length);
        run_header h = sample_header();
        // The labels count as six characters each (see labels_for), so 23 nodes make more than one
        // label record at either length.
        h.node_count = 23;  // more than one label record of either length
        h.label_length = label_length;
        // A length other than 12 is read as 8; the labels are packed so.
        run_header packed = h;
        packed.label_length = label_length == 12 ? 12 : 8;
        bytes zzl = classic_zzl(packed, labels_for(h.node_count));
        // Offset 396 holds the label length in the classic header; the labels were packed with 8
        // or 12, and only the stored field is set to 12, 8 or 5.
        put_int32(zzl, 396, label_length);
        write_file("run.zzl", zzl);
        write_file("run.zzn", classic_zzn(h.node_count, 6, 4));

        std::int32_t status = -1;
        run_ptr run = open_run("run.zzl", &status);
        ASSERT_EQ(status, QORVEL_RUN_OK);
        const qorvel_run_info info = info_of(run.get());
        EXPECT_EQ(info.layout, QORVEL_RUN_LAYOUT_CLASSIC);
        EXPECT_EQ(info.node_count, 23);
        EXPECT_EQ(info.variable_count, 6);
        EXPECT_EQ(info.label_length, packed.label_length);
        EXPECT_EQ(info.time_step, 0.5f);
        EXPECT_EQ(info.save_interval, 1.5f);
        EXPECT_EQ(info.steps_per_save, 3);
        EXPECT_EQ(info.first_step, 3);
        EXPECT_EQ(info.last_step, 7201);
        EXPECT_EQ(info.generation, 0);
        // The announced count comes from the header's step range: (7201 - 3) / 3 + 1 = 2400, while
        // step_count below counts only the 4 steps actually in the results file.
        EXPECT_EQ(info.announced_step_count, (7201 - 3) / 3 + 1);
        EXPECT_EQ(info.step_count, 4);
        EXPECT_EQ(info.header_file_bytes, zzl.size());
        // Four bytes per value: 4 x 23 nodes x 6 variables x 4 steps = 2208 bytes.
        EXPECT_EQ(info.results_file_bytes, 4u * 23 * 6 * 4);

        EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_title(run.get(), b, n, l); }),
                  "Estuary model, spring tide");
        const std::vector<std::string> labels = labels_for(23);
        std::string all;
        for (std::int32_t j = 0; j < 23; ++j) {
            // With 8- or 12-character labels, substr leaves each six-character label whole, so the
            // expected text is the label itself.
            const std::string expected = labels[static_cast<std::size_t>(j)].substr(0, static_cast<std::size_t>(packed.label_length));
            EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) {
                          return qorvel_run_node_label(run.get(), j, b, n, l);
                      }),
                      expected);
            // The all-labels getter returns every label followed by a NUL, which is why the
            // expected string adds '\0' after each one.
            all += expected + '\0';
        }
        EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_labels(run.get(), b, n, l); }),
                  all);
        const char* names[] = {"Flow", "Stage", "Velocity", "Froude number", "Unit Mode", "Unit State"};
        for (std::int32_t v = 0; v < 6; ++v)
            EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) {
                          return qorvel_run_variable_name(run.get(), v, b, n, l);
                      }),
                      names[v]);
    }
}

TEST(run_open, combined_description_names_and_numbered_labels) {
    scratch_directory dir;
    run_header h = sample_header();
    h.title = "Combined run title that is 36 chars";
    h.node_count = 11;
    h.variable_count = 3;
    // The names carry trailing spaces and NULs; the expected list below shows that the library
    // trims both.
    write_file("whole.run", combined_file(h, {"Discharge", "Level  ", std::string("Temp\0\0", 6)}, 9));
    std::int32_t status = -1;
    run_ptr run = open_run("whole.run", &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    const qorvel_run_info info = info_of(run.get());
    EXPECT_EQ(info.layout, QORVEL_RUN_LAYOUT_COMBINED);
    EXPECT_EQ(info.node_count, 11);
    EXPECT_EQ(info.variable_count, 3);
    EXPECT_EQ(info.label_length, 0);
    EXPECT_EQ(info.step_count, 9);
    EXPECT_EQ(info.header_file_bytes, info.results_file_bytes);
    EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_title(run.get(), b, n, l); }),
              "Combined run title that is 36 chars");
    // A combined file stores no labels (label length 0), so node index 10 is labelled by its
    // 1-based number, "11".
    EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_label(run.get(), 10, b, n, l); }),
              "11");
    std::size_t length = 0;
    // The buffer is filled with '?' and only the first `length` bytes are compared: "Discharge",
    // "Level" and "Temp" each with a NUL, 10 + 6 + 5 = 21 bytes.
    std::string names(64, '?');
    ASSERT_EQ(qorvel_run_variable_names(run.get(), names.data(), names.size(), &length), QORVEL_RUN_OK);
    EXPECT_EQ(names.substr(0, length), std::string("Discharge\0Level\0Temp\0", 21));
    // A combined run is a single file, so both path kinds name it.
    for (std::int32_t file : {QORVEL_RUN_HEADER_FILE, QORVEL_RUN_RESULTS_FILE})
        EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_path(run.get(), file, b, n, l); }),
                  "whole.run");
}

TEST(run_open, text_getters_size_truncate_and_refuse) {
    scratch_directory dir;
    run_header h = sample_header();
    h.node_count = 3;
    write_classic("t.zzl", "t.zzn", h, 1);
    run_ptr run = open_run("t.zzl");
    ASSERT_TRUE(run);
    char buffer[8];
    std::size_t length = 0;
    // Too small for the title: cut and terminated, full length reported.
    std::memset(buffer, '?', sizeof buffer);
    // With room for 5 bytes, four characters and a terminator are written, and length still
    // reports the full 26-character title; buffer[5] stays '?'.
    EXPECT_EQ(qorvel_run_title(run.get(), buffer, 5, &length), QORVEL_RUN_OK);
    EXPECT_EQ(length, 26u);
    EXPECT_STREQ(buffer, "Estu");
    EXPECT_EQ(buffer[5], '?');
    // All labels at once: all or nothing.
    std::memset(buffer, '?', sizeof buffer);
    // Three labels of "N100x" plus a NUL need 3 x 6 = 18 bytes, more than the 8 given; nothing is
    // written, yet the needed length is reported.
    EXPECT_EQ(qorvel_run_node_labels(run.get(), buffer, sizeof buffer, &length), QORVEL_RUN_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u * 6);
    EXPECT_EQ(buffer[0], '?');
    // A null buffer of size 0 is how a caller asks only for the length.
    EXPECT_EQ(qorvel_run_node_labels(run.get(), nullptr, 0, &length), QORVEL_RUN_OK);
    // With three nodes, valid indexes are 0 to 2, so 3 and -1 are both out of range.
    EXPECT_EQ(qorvel_run_node_label(run.get(), 3, buffer, sizeof buffer, &length), QORVEL_RUN_BAD_SELECTION);
    EXPECT_EQ(qorvel_run_node_label(run.get(), -1, buffer, sizeof buffer, &length), QORVEL_RUN_BAD_SELECTION);
    EXPECT_EQ(qorvel_run_variable_name(run.get(), 6, buffer, sizeof buffer, &length), QORVEL_RUN_BAD_SELECTION);
    // 3 is not one of the file kinds, so this is a bad argument rather than a bad selection.
    EXPECT_EQ(qorvel_run_path(run.get(), 3, buffer, sizeof buffer, &length), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_title(nullptr, buffer, sizeof buffer, &length), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_describe(run.get(), nullptr), QORVEL_RUN_BAD_ARGUMENT);
}

// One bad value per case, and the words the message must hold.
struct bad_header_case {
    // Case name, used as the trace when an expectation fails.
    const char* what;
    bool combined;
    // Changes the freshly built file bytes before they are written to disk.
    std::function<void(bytes&)> damage;
    std::int32_t status;
    // A substring the error message must contain, not the whole message.
    const char* message;
};

TEST(run_open, bad_headers_fail_with_the_value_named) {
    // The NaN and infinity cases expect "nan" and "inf" in the message, so these values are
    // printed as they are.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Classic offsets used here: 392 node count, 256 time step, 388 steps per save. Combined
    // offsets: 36 node count, 40 variable count, 64 steps per save, 68 time step. Cut files must
    // fail as truncated, not as bad values.
    const bad_header_case cases[] = {
        {"classic node count negative", false, [](bytes& f) { put_int32(f, 392, -3); }, QORVEL_RUN_BAD_HEADER,
         "run.zzl: node count -3 in the header is not positive"},
        {"classic node count zero", false, [](bytes& f) { put_int32(f, 392, 0); }, QORVEL_RUN_BAD_HEADER, "node count 0"},
        {"classic time step zero", false, [](bytes& f) { put_real32(f, 256, 0.0f); }, QORVEL_RUN_BAD_HEADER,
         "time step 0 in the header"},
        {"classic time step NaN", false, [&](bytes& f) { put_real32(f, 256, nan); }, QORVEL_RUN_BAD_HEADER, "time step nan"},
        {"classic time step negative", false, [](bytes& f) { put_real32(f, 256, -60.0f); }, QORVEL_RUN_BAD_HEADER,
         "time step -60"},
        {"classic time step infinite", false, [&](bytes& f) { put_real32(f, 256, infinity); }, QORVEL_RUN_BAD_HEADER,
         "time step inf"},
        {"classic steps per save zero", false, [](bytes& f) { put_int32(f, 388, 0); }, QORVEL_RUN_BAD_HEADER,
         "steps per save 0 in the header is not positive"},
        {"classic header cut", false, [](bytes& f) { f.resize(600); }, QORVEL_RUN_TRUNCATED,
         "run.zzl: the file ends at byte 600, inside the header"},
        {"classic labels cut", false, [](bytes& f) { f.resize(700); }, QORVEL_RUN_TRUNCATED,
         "inside the node labels: node count 20 with 12-character labels"},
        {"classic absurd node count", false, [](bytes& f) { put_int32(f, 392, 2000000000); }, QORVEL_RUN_TRUNCATED,
         "node count 2000000000"},
        {"combined node count negative", true, [](bytes& f) { put_int32(f, 36, -3); }, QORVEL_RUN_BAD_HEADER,
         "run.dat: node count -3 in the header is not positive"},
        {"combined variable count zero", true, [](bytes& f) { put_int32(f, 40, 0); }, QORVEL_RUN_BAD_HEADER,
         "variable count 0 in the header is not positive"},
        {"combined steps per save negative", true, [](bytes& f) { put_int32(f, 64, -2); }, QORVEL_RUN_BAD_HEADER,
         "steps per save -2"},
        {"combined time step tiny negative", true, [](bytes& f) { put_real32(f, 68, -1e-30f); }, QORVEL_RUN_BAD_HEADER,
         "time step -1e-30"},
        {"combined step block beyond 2^40", true,
         [](bytes& f) {
             put_int32(f, 36, 2000000000);
             put_int32(f, 40, 200);
         },
         QORVEL_RUN_BAD_HEADER, "node count 2000000000 x variable count 200"},
        {"combined names cut", true, [](bytes& f) { f.resize(76 + 40); }, QORVEL_RUN_TRUNCATED,
         "inside the variable names: variable count 2 needs 140 bytes"},
        {"combined absurd variable count", true, [](bytes& f) { put_int32(f, 40, 1000000); }, QORVEL_RUN_TRUNCATED,
         "variable count 1000000"},
        {"combined header cut", true, [](bytes& f) { f.resize(50); }, QORVEL_RUN_TRUNCATED,
         "run.dat: the file ends at byte 50, inside the header"},
    };
    scratch_directory dir;
    for (const bad_header_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_header h;
        // The default header changed only to 20 nodes; the truncation messages quote this count
        // ("node count 20 with 12-character labels").
        h.node_count = 20;
        std::string path = "run.dat";
        if (c.combined) {
            // A valid two-variable, two-step combined file; only the damage makes it fail.
            bytes file = combined_file(h, {"A", "B"}, 2);
            c.damage(file);
            write_file(path, file);
        } else {
            path = "run.zzl";
            bytes file = classic_zzl(h, labels_for(h.node_count));
            c.damage(file);
            write_file(path, file);
            // The classic results file is written whole, so every failure comes from the damaged
            // header, which error.file must name.
            write_file("run.zzn", classic_zzn(h.node_count, 6, 2));
        }
        std::int32_t status = -1;
        qorvel_run_error error;
        run_ptr run = open_run(path, &status, &error);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(run.get(), nullptr);
        EXPECT_EQ(error.file, QORVEL_RUN_HEADER_FILE);
        EXPECT_NE(std::string(error.message).find(c.message), std::string::npos) << error.message;
    }
}

TEST(run_open, missing_files_partners_and_directories) {
    scratch_directory dir;
    std::int32_t status = -1;
    qorvel_run_error error;
    EXPECT_FALSE(open_run("nothing.zzl", &status, &error));
    EXPECT_EQ(status, QORVEL_RUN_NOT_FOUND);
    EXPECT_NE(std::string(error.message).find("nothing.zzl"), std::string::npos) << error.message;

    // A ZZL without its ZZN, which is no combined file either.
    run_header h;
    write_file("alone.ZZL", classic_zzl(h, labels_for(h.node_count)));
    EXPECT_FALSE(open_run("alone.ZZL", &status, &error));
    EXPECT_EQ(status, QORVEL_RUN_NOT_FOUND);
    EXPECT_EQ(error.file, QORVEL_RUN_RESULTS_FILE);
    EXPECT_NE(std::string(error.message).find("alone.ZZN"), std::string::npos) << error.message;

    // A combined file may carry a classic extension when it has no partner.
    h.variable_count = 2;
    write_file("single.zzn", combined_file(h, {"A", "B"}, 3));
    run_ptr run = open_run("single.zzn", &status, &error);
    ASSERT_EQ(status, QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(info_of(run.get()).layout, QORVEL_RUN_LAYOUT_COMBINED);

    // A directory with a run's extension is refused as not a file, rather than reported missing.
    fs::create_directory("folder.zzl");
    EXPECT_FALSE(open_run("folder.zzl", &status, &error));
    EXPECT_EQ(status, QORVEL_RUN_NOT_A_FILE) << error.message;
    EXPECT_FALSE(open_run("", &status, &error));
    EXPECT_EQ(status, QORVEL_RUN_NOT_FOUND);

    // The handle is preset to a non-null address, so the check below shows that a refused open
    // still clears it.
    qorvel_run* handle = reinterpret_cast<qorvel_run*>(&status);
    EXPECT_EQ(qorvel_run_open(nullptr, &handle, &error), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    // An existing file does not help: a null handle pointer is refused, and a null error record is
    // accepted.
    EXPECT_EQ(qorvel_run_open("single.zzn", nullptr, nullptr), QORVEL_RUN_BAD_ARGUMENT);
    qorvel_run_close(nullptr);
}

#ifdef _WIN32
// Creating the fixture needs the long-path prefix on Windows; the library
// is given the plain path.
fs::path creatable(const fs::path& path) { return fs::path(L"\\\\?\\" + fs::absolute(path).wstring()); }
#else
// Other platforms create the fixture through the same path the library is given.
fs::path creatable(const fs::path& path) { return path; }
#endif

TEST(run_open, long_and_non_ascii_paths) {
    scratch_directory dir;
    // Over 260 characters, with non-ASCII names on the way.
    const std::string part = "\xc3\x9c" "berschwemmung_\xe6\xb2\xb3\xe5\x8f\xa3_" + std::string(40, 'x');
    fs::path folder = path_of_utf8(part);
    for (int i = 0; i < 6; ++i) folder /= path_of_utf8(part + std::to_string(i));
    // Errors are ignored here; the assertion on the next line decides.
    std::error_code ignored;
    fs::create_directories(creatable(folder), ignored);
    ASSERT_TRUE(fs::is_directory(creatable(folder)));

    run_header h;
    h.node_count = 4;
    write_at(creatable(folder / path_of_utf8("\xe6\xb2\xb3.zzl")), classic_zzl(h, labels_for(4)));
    write_at(creatable(folder / path_of_utf8("\xe6\xb2\xb3.ZZN")), classic_zzn(4, 6, 5));
    // The combined file needs a variable count that matches its one name.
    h.variable_count = 1;
    write_at(creatable(folder / path_of_utf8("\xc3\xa9t\xc3\xa9.bin")), combined_file(h, {"Q"}, 2));

    const std::string relative = utf8_of(folder / path_of_utf8("\xe6\xb2\xb3.zzl"));
    const std::string absolute = utf8_of(fs::absolute(folder / path_of_utf8("\xe6\xb2\xb3.zzl")));
    ASSERT_GT(relative.size(), 260u);
    for (const std::string& path : {relative, absolute}) {
        std::int32_t status = -1;
        qorvel_run_error error;
        run_ptr run = open_run(path, &status, &error);
        ASSERT_EQ(status, QORVEL_RUN_OK) << error.message;
        EXPECT_EQ(info_of(run.get()).step_count, 5);
        float value = 0;
        // Selects one step, index 4, across all four nodes; values are laid out node by node with
        // six variables each, so index 2 * 6 + 1 is node 2, variable 1.
        const qorvel_run_selection s = selection_of(nullptr, nullptr, 4, 1, 1);
        std::vector<float> values(4 * 6);
        ASSERT_EQ(qorvel_run_read(run.get(), &s, values.data(), values.size(), nullptr), QORVEL_RUN_OK);
        value = values[2 * 6 + 1];
        EXPECT_EQ(value, tagged_value(4, 3, 2));
        const std::string results = text_of([&](char* b, std::size_t n, std::size_t* l) {
            return qorvel_run_path(run.get(), QORVEL_RUN_RESULTS_FILE, b, n, l);
        });
        // The results path matches the opened one except for its three-letter extension, so the
        // partner was found in the same long folder.
        EXPECT_EQ(results.substr(0, results.size() - 3), path.substr(0, path.size() - 3));
    }
    std::int32_t status = -1;
    // The combined file has a non-ASCII name and no classic extension, and layout detection still
    // finds it.
    run_ptr combined = open_run(utf8_of(folder / path_of_utf8("\xc3\xa9t\xc3\xa9.bin")), &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    EXPECT_EQ(info_of(combined.get()).layout, QORVEL_RUN_LAYOUT_COMBINED);
}

}  // namespace
