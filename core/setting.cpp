/*
 * Finds a choice option by exact text and gives the selected option's text, checking the index
 * first.
 */
#include "core/setting.h"

#include <string.h>

int find_choice(const ChoiceSetting* c, const char* text) {
    for (int i = 0; i < c->count; i++)
        if (!strcmp(c->options[i], text)) return i;
    return -1;
}

const char* choice_text(const ChoiceSetting* c) {
    return c->index >= 0 && c->index < c->count ? c->options[c->index] : "";
}
