// scratch_directory.cpp - a fresh working directory for one test.
#include "scratch_directory.h"

#include <chrono>
#include <fstream>
#include <random>

namespace qorvel::testing {

namespace fs = std::filesystem;

scratch_directory::scratch_directory() : previous_(fs::current_path()) {
    std::random_device entropy;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Each attempt names the directory from a steady-clock count, a random_device draw and the
    // attempt number. create_directory returns false when the path already exists, so a name clash
    // just moves on to the next attempt; other filesystem errors throw from this overload.
    for (int attempt = 0;; ++attempt) {
        path_ = fs::temp_directory_path() /
                ("qorvel_test_" + std::to_string(stamp) + "_" + std::to_string(entropy()) + "_" +
                 std::to_string(attempt));
        if (fs::create_directory(path_)) break;
    }
    // previous_ was taken in the member initializer before this change, so the destructor can
    // return to it.
    fs::current_path(path_);
}

scratch_directory::~scratch_directory() {
    // The error_code overloads keep the destructor from throwing. Leaving the directory before
    // remove_all matters because some platforms refuse to remove a process's current directory.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

bool scratch_directory::log_exists() const { return fs::exists(path_ / "qorvel_errorlog.txt"); }

std::vector<std::string> scratch_directory::log_lines() const {
    // A missing log makes the stream fail at once, so the result is an empty vector.
    std::ifstream in(path_ / "qorvel_errorlog.txt", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary and getline strips only '\n', so CRLF line ends would
        // otherwise keep their '\r'.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void scratch_directory::remove_log() const {
    std::error_code ignored;
    fs::remove(path_ / "qorvel_errorlog.txt", ignored);
}

}  // namespace qorvel::testing
