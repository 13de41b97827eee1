#pragma once
// What the engine sound harnesses share: sample files of several lengths, a
// good and a broken table, and a run of the synthesiser over a table that
// reaches every grain rule (speeds below, between and above the rows, loads
// outside 0..1, long stretches).
#include "audio/engine_sound.h"
#include "audio/soundtable.h"
#include "fuzz/fuzz_files.h"

inline void fuzz_sound_files() {
    static bool made;
    if (made) return;
    made = true;
    static const int lengths[] = {1, 3, 1024, 9000};
    for (int n : lengths) {
        char name[32];
        snprintf(name, sizeof name, "s%d.raw", n);
        uint8_t* bytes = (uint8_t*)malloc((size_t)n * 2);
        for (int i = 0; i < n; i++) {
            int16_t v = (int16_t)(sin(i * 0.05) * 30000);
            bytes[2 * i] = (uint8_t)(v & 255);
            bytes[2 * i + 1] = (uint8_t)((v >> 8) & 255);
        }
        fuzz_put(name, bytes, (size_t)n * 2);
        free(bytes);
    }
    fuzz_put("odd.raw", "x", 1);
    fuzz_put("empty.raw", "", 0);
    fuzz_put_text("good.table", "SOUNDTABLE 2 2\n1000 8000\n0 1\n-1 1 @s1024.raw\n2 5 -1 3 @s9000.raw\n-1 2 @s3.raw\n"
                                "-1 1 @s1.raw\n");
    fuzz_put_text("bad.table", "SOUNDTABLE 2 2\n1000 8000\n0 1\n-1 1 @nothere.raw\n");
}

// Sets slot 0 up from "@fuzz.braap" and runs the synthesiser a while.
inline void fuzz_run_engine(const char* engine_class) {
    engine_sound_setup(0, engine_class, "@fuzz.png");
    static const float rpms[] = {0, 900, 4000, 8000, 30000, -5000, 1e30f};
    static const float torques[] = {-100, 0, 1, 3, 100, NAN};
    for (int i = 0; i < 7; i++) engine_sound_synthesize(0, 700, rpms[i], torques[i % 6]);
}
