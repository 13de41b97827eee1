// An engine sound file ".braap": its pipe, speed, torque, bias, scale and
// soundtable lines set up a slot's synthesiser, which then runs over speeds
// and loads in and out of range.
#include "fuzz/fuzz_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_sound_files();
    fuzz_put("fuzz.braap", data, size);
    fuzz_run_engine(size % 2 ? "450f" : "125");
    free_sound_tables();
    return 0;
}
