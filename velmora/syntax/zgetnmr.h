// Reader of the name lists of the parse result (option slots of kind 9).
#pragma once

// The n-th name (0-based) of a name list: a chain of KivNameBlock records.
// Returns 0 with *text and *length set, or 1 when the list ends first (also for
// a null list or a negative n). The text is not NUL-terminated.
int zgetnmr(const void* list, int n, const char** text, int* length);
