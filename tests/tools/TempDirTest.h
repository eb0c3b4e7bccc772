#ifndef TINCTOR_TESTS_TOOLS_TEMPDIRTEST_H
#define TINCTOR_TESTS_TOOLS_TEMPDIRTEST_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A fixture that gives each test a fresh temporary directory, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinctor-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A path inside the directory.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string file(const std::string& name) const { return path(name); }

    std::string dir_;
};

#endif
