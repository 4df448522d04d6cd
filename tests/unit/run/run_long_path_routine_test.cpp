// run_long_path_routine_test.cpp - a failure on a path longer than the
// error's message buffer says why, through the shipped library.
#include <gtest/gtest.h>

#include <string>

#include "qorvel_run.h"

namespace {

TEST(run_long_path, the_message_keeps_its_reason) {
    std::string path = "qorvel_absent";
    for (int i = 0; i < 12; ++i) path += "/folder_" + std::string(120, 'a' + i);
    path += "/run.zzl";
    ASSERT_GT(path.size(), 1500u);
    qorvel_run* run = nullptr;
    qorvel_run_error error;
    EXPECT_EQ(qorvel_run_open(path.c_str(), &run, &error), QORVEL_RUN_NOT_FOUND);
    EXPECT_EQ(run, nullptr);
    const std::string message = error.message;
    const std::string reason = ": no such file";
    ASSERT_GT(message.size(), reason.size());
    EXPECT_EQ(message.substr(message.size() - reason.size()), reason) << message;
    EXPECT_EQ(message.substr(0, 20), path.substr(0, 20));
    EXPECT_NE(message.find("..."), std::string::npos);
    EXPECT_LT(message.size(), sizeof error.message);
}

}  // namespace
