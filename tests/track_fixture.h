#pragma once
// A throw-away game data folder and home folder for track tests: QZ_HOME and
// XDG_DATA_HOME point into a fresh temporary folder, and the file layer
// forgets its search path and index before and after each test.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/alloc.h"
#include "files/datafile.h"

// The whole content of a data name, "" when it cannot be read.
inline std::string read_data_name(const char* name) {
    std::string s;
    DataFile* f = data_open(name, "rb");
    if (!f) return s;
    char buf[4096];
    int n;
    while ((n = data_read(f, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    data_close(f);
    return s;
}

class TrackFolderTest : public testing::Test {
protected:
    std::string root, data, home;
    std::string saved_env[2];
    bool had_env[2] = {false, false};

    void SetUp() override {
        const char* base = getenv("KORVAX_TEST_TMP");
        std::string parent = base && *base ? base : "/tmp";
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/track-XXXXXX";
        std::string buf = pattern;
        ASSERT_NE(mkdtemp(&buf[0]), nullptr);
        root = buf;
        data = root + "/data";
        home = root + "/home";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home);
        const char* names[2] = {"QZ_HOME", "XDG_DATA_HOME"};
        for (int i = 0; i < 2; i++) {
            const char* v = getenv(names[i]);
            had_env[i] = v != nullptr;
            saved_env[i] = v ? v : "";
        }
        setenv("QZ_HOME", data.c_str(), 1);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        files_shutdown();
    }

    void TearDown() override {
        files_shutdown();
        const char* names[2] = {"QZ_HOME", "XDG_DATA_HOME"};
        for (int i = 0; i < 2; i++) {
            if (had_env[i])
                setenv(names[i], saved_env[i].c_str(), 1);
            else
                unsetenv(names[i]);
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Writes text to a file below the game data folder, creating folders.
    void write_data(const std::string& relative, const std::string& text) {
        std::string path = data + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    static std::string read_data(const char* name) { return read_data_name(name); }
};
