#pragma once
// The string pool: one shared copy per distinct text.  Settings and other
// long-lived records point at pooled copies, which live until
// free_string_pool() (shutdown).

// The pooled copy of text (nullptr for nullptr).
const char* intern_text(const char* text);
void free_string_pool();
