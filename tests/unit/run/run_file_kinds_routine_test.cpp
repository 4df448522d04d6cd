// run_file_kinds_routine_test.cpp - what open says of files that are no
// run, of half a classic pair and of a small file claiming huge counts, and
// texts with a NUL byte inside them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

bytes bytes_of(const std::string& text) { return bytes(text.begin(), text.end()); }

// Words that explain a damaged header and only puzzle someone who holds
// the wrong file.
const char* const arithmetic[] = {"node count", "variable count", "bytes", "record", "2^40", "inside the header"};

void expect_no_arithmetic(const std::string& message) {
    for (const char* words : arithmetic) EXPECT_EQ(message.find(words), std::string::npos) << message;
}

struct kind_case {
    const char* what;
    const char* name;
    bytes content;
    std::int32_t status;
    const char* says;  // after "<name>: "
};

class run_file_kind : public ::testing::TestWithParam<kind_case> {};

TEST_P(run_file_kind, open_says_what_the_file_is_in_one_line) {
    const kind_case& c = GetParam();
    scratch_directory dir;
    write_file(c.name, c.content);
    std::int32_t status = -1;
    qorvel_run_error error;
    EXPECT_FALSE(open_run(c.name, &status, &error));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(std::string(error.message), std::string(c.name) + ": " + c.says);
    expect_no_arithmetic(error.message);
}

const bytes png = [] {
    bytes b = bytes_of("\x89PNG\r\n\x1a\n");
    b.resize(300, 0);
    return b;
}();

INSTANTIATE_TEST_SUITE_P(
    files, run_file_kind,
    ::testing::Values(
        kind_case{"csv", "levels.csv", bytes_of("time,stage\n0,1.25\n0.5,1.5\n"), QORVEL_RUN_BAD_HEADER,
                  "not a results file (it is text)"},
        kind_case{"long_text", "notes.txt", bytes(200, 'a'), QORVEL_RUN_BAD_HEADER, "not a results file (it is text)"},
        kind_case{"png_renamed_zzl", "picture.zzl", png, QORVEL_RUN_BAD_HEADER, "not a results file (it is a PNG image)"},
        kind_case{"png_renamed_zzn", "picture.ZZN", png, QORVEL_RUN_BAD_HEADER, "not a results file (it is a PNG image)"},
        kind_case{"csv_renamed_zzl", "levels.zzl", bytes_of("time,stage\n0,1.25\n"), QORVEL_RUN_BAD_HEADER,
                  "not a results file (it is text)"},
        kind_case{"workbook", "book.run", bytes_of("PK\x03\x04" + std::string(100, '\0')), QORVEL_RUN_BAD_HEADER,
                  "not a results file (it is a ZIP archive (an xlsx workbook, perhaps))"},
        kind_case{"empty", "empty.dat", bytes(), QORVEL_RUN_TRUNCATED, "not a results file (it is empty)"}),
    [](const ::testing::TestParamInfo<kind_case>& info) { return std::string(info.param.what); });

TEST(run_file_kind, half_a_classic_pair_names_its_missing_partner) {
    scratch_directory dir;
    run_header h;
    write_file("run.zzl", classic_zzl(h, {"A", "B", "C"}));
    write_file("other.ZZN", classic_zzn(3, 6, 4));
    write_file("empty.zzn", bytes());
    struct partner_case {
        const char* given;
        std::int32_t missing_file;
        const char* says;
    } const cases[] = {
        {"run.zzl", QORVEL_RUN_RESULTS_FILE, "run.zzl: missing partner run.zzn"},
        {"other.ZZN", QORVEL_RUN_HEADER_FILE, "other.ZZN: missing partner other.ZZL"},
        {"empty.zzn", QORVEL_RUN_HEADER_FILE, "empty.zzn: missing partner empty.zzl"},
    };
    for (const partner_case& c : cases) {
        std::int32_t status = -1;
        qorvel_run_error error;
        EXPECT_FALSE(open_run(c.given, &status, &error));
        EXPECT_EQ(status, QORVEL_RUN_NOT_FOUND);
        EXPECT_EQ(error.file, c.missing_file);
        EXPECT_EQ(std::string(error.message).rfind(c.says, 0), 0u) << error.message;
        expect_no_arithmetic(error.message);
    }
}

// A damaged run is still told by its header values.
TEST(run_file_kind, a_damaged_run_keeps_its_header_arithmetic) {
    scratch_directory dir;
    run_header h;
    h.node_count = -4;
    write_file("damaged.run", combined_file(h, {"A", "B"}, 2));
    std::int32_t status = -1;
    qorvel_run_error error;
    EXPECT_FALSE(open_run("damaged.run", &status, &error));
    EXPECT_EQ(status, QORVEL_RUN_BAD_HEADER);
    EXPECT_NE(std::string(error.message).find("node count -4"), std::string::npos) << error.message;
}

// 108 bytes: a combined header and one variable name, claiming 2^31 - 1
// nodes and no step yet. Open takes no memory for the nodes; a label is
// made when asked for, and the block of all labels is counted, not built.
TEST(run_file_kind, a_small_file_claiming_2_31_nodes_opens_without_sizing_anything_from_them) {
    scratch_directory dir;
    run_header h;
    h.node_count = INT32_MAX;
    h.variable_count = 1;
    const bytes file = combined_file(h, {"Stage"}, 0);
    ASSERT_EQ(file.size(), 108u);
    write_file("claims.run", file);
    std::int32_t status = -1;
    qorvel_run_error error;
    run_ptr run = open_run("claims.run", &status, &error);
    ASSERT_EQ(status, QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(info_of(run.get()).node_count, INT32_MAX);
    EXPECT_EQ(info_of(run.get()).step_count, 0);
    EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_label(run.get(), INT32_MAX - 1, b, n, l); }),
              "2147483647");
    std::size_t length = 0;
    ASSERT_EQ(qorvel_run_node_labels(run.get(), nullptr, 0, &length), QORVEL_RUN_OK);
    EXPECT_GT(length, std::size_t{20000000000});

    // The classic layout stores labels: the same claim in a ZZL is checked
    // against its size before any is read.
    h.label_length = 12;
    write_file("claims.zzl", classic_zzl(h));
    write_file("claims.zzn", bytes());
    EXPECT_FALSE(open_run("claims.zzl", &status, &error));
    EXPECT_EQ(status, QORVEL_RUN_TRUNCATED);
    EXPECT_NE(std::string(error.message).find("node labels"), std::string::npos) << error.message;
}

// Labels and names with a NUL inside: the per-index getters pass it on as
// stored and count it; the blocks cannot show it.
TEST(run_text, a_nul_inside_a_label_or_name_is_passed_on_and_counted) {
    scratch_directory dir;
    run_header h;
    h.node_count = 4;
    write_file("embedded.zzl", classic_zzl(h, {std::string("AB\0CD", 5), "N002", "N003", "N004"}));
    write_file("embedded.zzn", classic_zzn(4, 6, 1));
    h.node_count = 2;
    write_file("embedded.run", combined_file(h, {std::string("Fl\0ow", 5), "Stage"}, 1));
    // (Not "nul.*": Windows keeps that name for a device.)
    run_ptr classic = open_run("embedded.zzl");
    run_ptr combined = open_run("embedded.run");
    ASSERT_TRUE(classic && combined);

    struct text_case {
        const char* what;
        std::function<std::int32_t(char*, std::size_t, std::size_t*)> get;
        std::string expected;
    } const cases[] = {
        {"label with a NUL", [&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_label(classic.get(), 0, b, n, l); },
         std::string("AB\0CD", 5)},
        {"label after it", [&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_label(classic.get(), 2, b, n, l); },
         "N003"},
        {"name with a NUL", [&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_variable_name(combined.get(), 0, b, n, l); },
         std::string("Fl\0ow", 5)},
        {"name after it", [&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_variable_name(combined.get(), 1, b, n, l); },
         "Stage"},
    };
    for (const text_case& c : cases) {
        std::size_t length = 0;
        char buffer[32];
        std::memset(buffer, '?', sizeof buffer);
        ASSERT_EQ(c.get(buffer, sizeof buffer, &length), QORVEL_RUN_OK) << c.what;
        EXPECT_EQ(length, c.expected.size()) << c.what;
        EXPECT_EQ(std::string(buffer, length), c.expected) << c.what;
        EXPECT_EQ(buffer[length], '\0') << c.what;
    }
    // The block holds the same bytes; split on NUL it seems to hold five labels.
    std::size_t length = 0;
    std::string block(64, '?');
    ASSERT_EQ(qorvel_run_node_labels(classic.get(), block.data(), block.size(), &length), QORVEL_RUN_OK);
    EXPECT_EQ(block.substr(0, length), std::string("AB\0CD\0N002\0N003\0N004\0", 21));
}

}  // namespace
