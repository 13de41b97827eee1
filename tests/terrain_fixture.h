#pragma once
// Shared pieces of the heightfield, tile and deformation tests: a scratch
// folder per test, file writers, and the message lines as a list.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "read_whole.h"

#include "core/messages.h"
#include "app/settings.h"
#include "track/terrain.h"

namespace terrain_test {

// A fresh folder for one test (plain paths reach the file layer unchanged).
inline std::string scratch_folder() {
    const char* base = getenv("KORVAX_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    std::string cmd = "mkdir -p '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot create " << root;
    std::string templ = root + "/terrainXXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp failed in " << root;
    return std::string(buf.data());
}

inline void write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    if (size) {
        ASSERT_EQ(fwrite(data, 1, size, f), size);
    }
    fclose(f);
}

inline void write_text(const std::string& path, const std::string& text) {
    write_file(path, text.data(), text.size());
}

using ::read_whole;

// Starts a clean message history with room to see many lines.
inline void begin_messages() {
    set_message_lines(900);
    clear_messages();
}

inline std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (int i = 0; i < shown_message_count(); i++) out.push_back(shown_message(i));
    return out;
}

inline int count_messages(const std::string& text) {
    int n = 0;
    for (const std::string& m : messages())
        if (m == text) n++;
    return n;
}

// A terrain.hf with inline samples (little-endian 16-bit values).
inline std::string inline_hf(int level, float cell, float lo, float hi,
                             const std::vector<uint16_t>& samples) {
    char head[128];
    snprintf(head, sizeof head, "%d %f %f %f\n:", level, cell, lo, hi);
    std::string s = head;
    for (uint16_t v : samples) {
        s.push_back((char)(v & 255));
        s.push_back((char)(v >> 8));
    }
    return s;
}

// Releases the current heightfield when a test ends.
struct TerrainTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        dir = scratch_folder();
        begin_messages();
    }
    void TearDown() override { free_terrain(); }
    std::string at(const char* name) const { return dir + "/" + name; }
};

}  // namespace terrain_test
