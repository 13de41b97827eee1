// Test helper: the game as shipped (the built data archives), opened headless
// in a scratch home folder, with robot learning off so every race starts from
// the lines as shipped.
#pragma once

#include <stdlib.h>

#include "terrain_fixture.h"

#include "app/simsetup.h"
#include "session/headless.h"
#include "files/datafile.h"
#include "race/learning.h"

inline bool open_shipped_game() {
    setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
    setenv("XDG_DATA_HOME", terrain_test::scratch_folder().c_str(), 1);
    files_shutdown();
    if (!headless_init()) return false;
    robot_learning = false;
    return true;
}
