// The default points series: a short championship over the default
// tracks for the robot roster's amateurs and the player.
//
// Two rounds: Rabbit Hill over two motos (scored together into one round
// result), then a single sprint on Flatland.  Moto points follow the usual
// 25-22-20-18-16-15 ... 1 ladder for the top 20; round points use the same
// ladder.
#include <stdio.h>

#include "tools/mkdata/mkdata.h"

static void points(FILE* f, bool zero) {
    static const int ladder[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    for (int i = 0; i < 40; i++) fprintf(f, "%d%s", zero || i >= 20 ? 0 : ladder[i], i % 20 == 19 ? "\n" : " ");
}

bool build_series(const char* stage) {
    char path[1024];
    FILE* f = fopen(mk_path(path, stage, "spring.series"), "w");
    if (!f) return false;
    fprintf(f, "\"Korvax Spring Series\"\n");
    fprintf(f, "9 Amateur\n20 23 31 38 44 51 57 66 72\n");
    fprintf(f, "3\n");
    static const struct {
        const char* title;
        const char* track;
        int minutes, laps;
        bool ends_round;
    } events[] = {
        {"Rabbit Hill Moto 1", "rabbithill", 0, 3, false},
        {"Rabbit Hill Moto 2", "rabbithill", 0, 3, true},
        {"Flatland Sprint", "flatland", 0, 5, true},
    };
    for (const auto& e : events) {
        fprintf(f, "\"%s\" %s\n%d %d\n", e.title, e.track, e.minutes, e.laps);
        points(f, false);
        points(f, !e.ends_round);
    }
    return fclose(f) == 0;
}
