#pragma once
// A modal message box with an OK button.  The text is formatted printf-style
// (at most 1023 characters).  Without a display, title and text go to stderr.
#include "platform/log.h"

void kapl_message_box(const char* title, const char* format, ...) KAPL_PRINTF(2, 3);
