// Everything of the registry layer in one include.
#pragma once

#include <registry/profile.h>
#include <registry/winreg.h>
