// The font configuration library keeps caches for the life of the process,
// which the leak checker would report at exit of every widget test.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
