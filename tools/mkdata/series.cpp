// The default points series for the robot roster's amateurs and the player.
//
// "spring.series", a short championship: Rabbit Hill over two motos (scored
// together into one round result), then a single sprint on Flatland.
// "venues.series", the three venues: two motos each at Rabbit Hill, in the
// supercross stadium and on the sand track, each pair one round.  Moto
// points follow the usual 25-22-20-18-16-15 ... 1 ladder for the top 20;
// round points use the same ladder.
#include <stdio.h>

#include "tools/mkdata/mkdata.h"

static void points(FILE* f, bool zero) {
    static const int ladder[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    for (int i = 0; i < 40; i++) fprintf(f, "%d%s", zero || i >= 20 ? 0 : ladder[i], i % 20 == 19 ? "\n" : " ");
}

struct SeriesEvent {
    const char* title;
    const char* track;
    int minutes, laps;
    bool ends_round;
};

static bool write_series(const char* stage, const char* file, const char* title, const SeriesEvent* events,
                         int count) {
    char path[1024];
    FILE* f = fopen(mk_path(path, stage, file), "w");
    if (!f) return false;
    fprintf(f, "\"%s\"\n", title);
    fprintf(f, "9 Amateur\n20 23 31 38 44 51 57 66 72\n");
    fprintf(f, "%d\n", count);
    for (int i = 0; i < count; i++) {
        const SeriesEvent& e = events[i];
        fprintf(f, "\"%s\" %s\n%d %d\n", e.title, e.track, e.minutes, e.laps);
        points(f, false);
        points(f, !e.ends_round);
    }
    return fclose(f) == 0;
}

bool build_series(const char* stage) {
    static const SeriesEvent spring[] = {
        {"Rabbit Hill Moto 1", "rabbithill", 0, 3, false},
        {"Rabbit Hill Moto 2", "rabbithill", 0, 3, true},
        {"Flatland Sprint", "flatland", 0, 5, true},
    };
    // Supercross laps are short: the main event runs more of them.
    static const SeriesEvent venues[] = {
        {"Rabbit Hill Moto 1", "rabbithill", 0, 3, false},
        {"Rabbit Hill Moto 2", "rabbithill", 0, 3, true},
        {"Stadium Heat", "stadium", 0, 4, false},
        {"Stadium Main Event", "stadium", 0, 8, true},
        {"Dune Sand Moto 1", "sandtrack", 0, 3, false},
        {"Dune Sand Moto 2", "sandtrack", 0, 3, true},
    };
    return write_series(stage, "spring.series", "Korvax Spring Series", spring, 3) &&
           write_series(stage, "venues.series", "Korvax Three Venues Championship", venues, 6);
}
