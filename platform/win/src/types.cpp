#include <win/windows.h>
