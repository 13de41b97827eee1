// A robot lines file: the first byte sets the track's number of line sets
// (1..16) and how many of them belong to the first lap; the rest is the
// file.  What is read is written back, read again and written again: the
// two writings must be the same bytes.  Picking statistics and the lap
// analysis then run over what was read.
#include "fuzz/fuzz_files.h"
#include "core/alloc.h"
#include "race/line_analysis.h"
#include "race/lines.h"

static char* whole(const char* name) { return file_to_string(name); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz_folders();
    int sets = data[0] % 16 + 1;
    allocate_line_sets(sets, 45);
    robot_lines.first_counted = (data[0] >> 4) % (sets + 1);
    robot_lines.normal_counted = sets - robot_lines.first_counted;
    char* text = (char*)malloc(size);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    int stored = parse_lines_text(text);
    free(text);
    if (stored < 0) {
        free_line_sets();
        return 0;
    }
    for (int s = 0; s < robot_lines.count; s++)
        for (const RobotLine& l : robot_lines.sets[s].lines) {
            if (!l.points) continue;
            if (l.successes < 0 || l.successes > 65535 || l.failures < 0 || l.failures > 65535) abort();
            for (int m = 0; m < DRIVE_MODES; m++) line_expected_time(&l, (DriveMode)m);
        }
    if (!write_lines_file("@w/lines_a")) abort();
    char* first = whole("@w/lines_a");
    if (!first) abort();
    int again = parse_lines_text(first);
    if (again != stored) abort();
    if (!write_lines_file("@w/lines_b")) abort();
    char* second = whole("@w/lines_b");
    if (!second || strcmp(first, second) != 0) abort();
    qz_free(first);
    qz_free(second);
    analyze_lines();
    free_line_sets();
    return 0;
}
