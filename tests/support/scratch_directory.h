// scratch_directory.h - a fresh working directory for one test.
//
// The library writes its error log into the current working directory, so
// every test that reads or provokes the log runs in a directory of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qorvel::testing {

class scratch_directory {
public:
    scratch_directory();  // creates a unique directory and makes it current
    ~scratch_directory(); // restores the previous directory and removes it
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    bool log_exists() const;
    // The error log's lines, without their line ends.
    std::vector<std::string> log_lines() const;
    void remove_log() const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace qorvel::testing
