// Fontconfig, under Qt's font database, keeps a cache for the life of the
// process that the leak checker of sanitizer builds would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
