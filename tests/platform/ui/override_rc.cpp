// A resource library that replaces string 1308 and cursor 20084 and adds menu 777.
extern "C" {
__attribute__((visibility("default"))) const char* ZtResString(unsigned id) {
  return id == 1308 ? "Tahoma" : nullptr;
}
__attribute__((visibility("default"))) const char* ZtResCursor(unsigned id) {
  return id == 20084 ? "cross" : nullptr;
}
__attribute__((visibility("default"))) const char* ZtResMenu(unsigned id) {
  return id == 777 ? "menu 777\npopup \"Only\"\n  item 1 \"One\"\nend\n" : nullptr;
}
}
