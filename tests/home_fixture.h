#pragma once
// A fresh home folder and game-data folder per test, under the test scratch
// folder: home files such as "@config" live in <root>/data/Korvax/, the game
// data folder is <root>/game/.  The file layer is restarted on both ends.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "files/datafile.h"

class FreshHome : public ::testing::Test {
protected:
    std::string root, home;

    void make_home(const char* prefix) {
        const char* base = getenv("KORVAX_TEST_TMP");
        std::string dir = base ? base : "/tmp";
        mkdir(dir.c_str(), 0755);
        char tmpl[512];
        snprintf(tmpl, sizeof tmpl, "%s/%sXXXXXX", dir.c_str(), prefix);
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("QZ_HOME", (root + "/game").c_str(), 1);
        mkdir((root + "/game").c_str(), 0755);
        files_shutdown();
        home = root + "/data/Korvax/";
        make_folders(home.c_str());
    }

    void remove_home() {
        files_shutdown();
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Writes the settings file "@config" with the given text.
    void config(const std::string& text) {
        FILE* f = fopen((home + "config").c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};
