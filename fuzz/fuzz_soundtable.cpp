// A sound table file: header, keys, remap lists, cycle counts and sample file
// names.  When it loads, an engine plays from it over speeds and loads in and
// out of range.
#include "fuzz/fuzz_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_sound_files();
    fuzz_put("fuzz.table", data, size);
    fuzz_put_text("fuzz.braap", "soundtable @fuzz.table\n");
    fuzz_run_engine("250f");
    free_sound_tables();
    return 0;
}
