#define INITGUID
#include <titles/PluginInterfaces.h>
