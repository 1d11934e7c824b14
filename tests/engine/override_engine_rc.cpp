// An engine resource library that replaces a few texts, some of them with
// conversions that do not fit the arguments the engine passes.
#include <cstring>

extern "C" __attribute__((visibility("default"))) const char* ZtResourceString(unsigned id) {
  switch (id) {
    case 1101: return "Part %s of %d";               // the engine passes three ints
    case 1103: return "Teil %d (Bilder %d bis %d)";  // fits
    case 1030: return "Scanning %s";                 // the engine passes nothing
    case 4242: return "Unknown %s";                  // no text of the engine's own
    case 4243: return "Plain text";
    default: return nullptr;
  }
}
