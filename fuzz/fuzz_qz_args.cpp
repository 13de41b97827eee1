// Hostile arguments for every qz function: the input picks, call by call,
// a function of the table and an argument for each of its places from a
// palette of wrong types, NaN and infinities, huge and negative numbers, a
// 1 MB string, arrays too short or full of NaN, and objects whose getters
// throw or call back into qz.  The calls run while the script loads (where
// add_statue and add_billboard work) and again from the tic handler.
#include <string>

#include "files/images/texture.h"
#include "fuzz/fuzz_files.h"
#include "script/qz.h"
#include "script/script.h"
#include "track/billboards.h"
#include "track/statues.h"
#include "track/terrain.h"

static const char* const palette[] = {
    "undefined", "null", "NaN", "Infinity", "-Infinity", "1e308", "-1", "0", "1", "2", "31", "32", "33",
    "159", "160", "255", "256", "1023", "1024", "2147483647", "2147483648", "-2147483649", "9007199254740993",
    "0.5", "-0.0", "'@t/s.raw'", "'s.raw'", "''", "'null'", "'#ff0000#b.png'", "'#zzzzzz#'", "big",
    "[]", "[1, 2]", "nan96", "ones288", "{}", "hostile", "reentrant", "function () { return 1; }", "true",
    "new Proxy([], {get: function () { throw 1; }})", "[[1], [2], [3]]", "'\\u0000x'",
};
static const int palette_count = (int)(sizeof palette / sizeof palette[0]);

static std::string calls_from(const uint8_t* data, size_t size) {
    std::string js;
    size_t at = 0;
    while (at < size && js.size() < 60000) {
        int f = data[at++] % QZ_FUNCTION_COUNT;
        js += "try { qz.";
        js += qz_function_name(f);
        js += "(";
        for (int a = 0; a < qz_function_args(f) + 1; a++) {
            if (a) js += ", ";
            js += palette[(at < size ? data[at++] : a) % palette_count];
        }
        js += "); } catch (e) {}\n";
    }
    return js;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_put_flat_track();
        static const unsigned char sound[8] = {0, 10, 0, 20, 0, 30, 0, 40};
        fuzz_put("t/s.raw", sound, sizeof sound);
        if (!load_terrain("@t")) abort();
        ready = true;
    }
    create_statue(10, 0, 10, 0, nullptr, nullptr, nullptr);
    create_billboard(12, 1, 12, 2, 1, "b.png");
    std::string calls = calls_from(data, size);
    std::string js =
        "var big = 'x'.repeat(1 << 20);\n"
        "function filled(n, v) { var a = []; for (var i = 0; i < n; i++) a.push(v); return a; }\n"
        "var nan96 = filled(96, NaN);\n"
        "var ones288 = filled(288, 1);\n"
        "var hostile = {get 0() { throw new Error('no'); }, length: 3};\n"
        "var reentrant = {get 0() { qz.add_statue(1, 1, 1, 1, 'a', 'b', 'c'); return 1; }, get 1() { return 2; },"
        " get 2() { return 3; }};\n"
        "function run() {\n" + calls + "}\n"
        "run();\n"
        "qz.tic_handler = run;\n";
    fuzz_put("t/frills.js", js.data(), js.size());
    if (load_track_script("@t/frills.js")) script_tic(1);
    destroy_track_script();
    free_statues();
    free_billboards();
    texture_shutdown();
    return 0;
}
