// Placeholder until the data builder lands: writes the digest header only.
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
    const char* header = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (!strcmp(argv[i], "--header")) header = argv[i + 1];
    if (!header) return 1;
    FILE* f = fopen(header, "w");
    if (!f) return 1;
    fprintf(f, "#pragma once\n#define KORVAX_GAME_DATA_DIGEST \"\"\n");
    fclose(f);
    return 0;
}
