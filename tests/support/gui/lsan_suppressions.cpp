// The font configuration library keeps caches for the life of the process,
// which the leak checker would report at exit of every widget test; so does
// the session-bus library that Qt's X11 platform opens, and GLib's per-thread
// slice cache of a Qt thread that is still ending when the check runs.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\n";
}
