#pragma once

// Only for the fuzz targets, each of which includes this once. QJsonDocument::fromJson loses the
// value of a key that an object gives twice (the later one replaces it, the earlier one is never
// freed); that is Qt's fault, not ours, and would otherwise end every run that meets such
// an input. Debian's Qt is built without frame pointers, so the allocation's stack reaches the
// reader's entry point only with the slower unwinder.
extern "C" const char *__lsan_default_suppressions() { return "leak:QJsonDocument::fromJson\n"; }
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }
