// A small course for referee and progress tests: five gates on a line along
// +x, 40 ft apart from x = 40, each facing +x with a 10 ft radius; the first
// lap and every lap run 0 1 2 3 4, so sequence index 4 ends lap 1, index 5 is
// gate 0 again and index 9 ends lap 2.
#pragma once

inline const char* const line_course =
    "startinggate:\n"
    " [10 0 100] 0\n"
    "checkpoints:\n"
    "10 [40 0 100] [1 0 0] 10 [80 0 100] [1 0 0] 10 [120 0 100] [1 0 0]\n"
    "10 [160 0 100] [1 0 0] 10 [200 0 100] [1 0 0]\n"
    "firstlap: 0 1 2 3 4\n"
    "normallap: 0 1 2 3 4\n";
