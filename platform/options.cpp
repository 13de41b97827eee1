/*
 * Answers option queries from one text, read from KAPL_OPTIONS on the first query or set outright,
 * and keeps alias-to-name pairs as heap copies. A value is found by plain substring search for
 * "[name:", so the first occurrence in the text wins. The value runs on to whatever follows that
 * key.
 */
#include "platform/options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"
#include "platform/log.h"

static bool options_read;
static char* options_text;   // nullptr: no options at all

static const char* get_options() {
    if (!options_read) {
        options_read = true;
        const char* env = getenv("KAPL_OPTIONS");
        options_text = env ? qz_strdup(env) : nullptr;
    }
    return options_text;
}

void kapl_set_options_text(const char* text) {
    qz_free(options_text);
    options_text = text ? qz_strdup(text) : nullptr;
    // A null text clears options_read, so the next get_options reads the environment again; a
    // given text counts as already read.
    options_read = text != nullptr;
}

// The text right after "[name:", or nullptr when the option is absent.
static const char* find_value(const char* name) {
    const char* text = get_options();
    if (!text) return nullptr;
    char key[80];
    // Names are cut to 60 characters, so two long names that share their first 60 characters find
    // the same entry.
    snprintf(key, sizeof key, "[%.60s:", name);
    const char* at = strstr(text, key);
    return at ? at + strlen(key) : nullptr;
}

bool kapl_option_flag(const char* name, bool default_value) {
    const char* v = find_value(name);
    if (!v) return default_value;
    if (strncmp(v, "yes]", 4) == 0 || strncmp(v, "on]", 3) == 0) return true;
    if (strncmp(v, "no]", 3) == 0 || strncmp(v, "off]", 4) == 0) return false;
    kapl_log("unrecognized setting for %s\n", name);
    return default_value;
}

int kapl_option_int(const char* name, int default_value) {
    const char* v = find_value(name);
    if (!v) return default_value;
    int value;
    // sscanf skips leading white space and stops at the first non-digit, so "[fps: 60]" gives 60
    // and "[fps:x]" logs and gives the default.
    if (sscanf(v, "%d", &value) != 1) {
        kapl_log("unrecognized setting for %s\n", name);
        return default_value;
    }
    return value;
}

struct Alias {
    char* alias;
    char* name;
};

static QzArray<Alias> aliases;

void kapl_alias(const char* alias, const char* name) {
    for (int i = 0; i < aliases.count; i++) {
        if (strcmp(aliases.items[i].alias, alias) == 0) {
            kapl_log("Second alias for '%s' ('%s') ignored\n", alias, name);
            return;
        }
    }
    Alias* a = qz_array_push(&aliases);
    a->alias = qz_strdup(alias);
    a->name = qz_strdup(name);
}

const char* kapl_resolve(const char* text) {
    if (!text) return text;
    for (int i = 0; i < aliases.count; i++)
        if (strcmp(aliases.items[i].alias, text) == 0) return aliases.items[i].name;
    return text;
}

void kapl_clear_aliases() {
    for (int i = 0; i < aliases.count; i++) {
        qz_free(aliases.items[i].alias);
        qz_free(aliases.items[i].name);
    }
    qz_array_free(&aliases);
}
