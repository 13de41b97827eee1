#pragma once
// Platform options and input-name aliases.
//
// Options come from the environment variable KAPL_OPTIONS, read once: bracketed
// entries "[name:value]" anywhere in the text.  A flag is on for "yes]" or "on]",
// off for "no]" or "off]"; anything else logs "unrecognized setting for %s\n"
// and gives the default.  An int is the decimal number after "[name:".
//
// Aliases map a friendly input name ("mouse-x") to a device control name
// ("Mouse.axis[0]").  The first alias for a name wins.

bool kapl_option_flag(const char* name, bool default_value);
int kapl_option_int(const char* name, int default_value);
// Replaces the options text (tests, tools).  nullptr goes back to reading
// KAPL_OPTIONS on the next query.
void kapl_set_options_text(const char* text);

// Defines alias -> name; a second alias with the same alias text logs
// "Second alias for '%s' ('%s') ignored\n" and is dropped.
void kapl_alias(const char* alias, const char* name);
// The aliased name for text, or text itself when it is no alias.
const char* kapl_resolve(const char* text);
// Forgets every alias (window destruction, tests).
void kapl_clear_aliases();
