// The camera layer's GUIDs, defined once.
#define INITGUID
#include <camera/camera.h>
