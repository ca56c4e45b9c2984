// Leaks inside system libraries that the test program cannot free: the
// font configuration library keeps its caches, and the D-Bus library (used
// by the X11 platform) its connection, for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
