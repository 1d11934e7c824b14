// Everything of the Win32 layer in one include.
#pragma once

#include <win/types.h>
#include <win/winerror.h>
