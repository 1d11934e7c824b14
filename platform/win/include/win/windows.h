// Everything of the Win32 layer in one include.
#pragma once

#include <win/types.h>
#include <win/winerror.h>
#include <win/error.h>
#include <win/sync.h>
#include <win/thread.h>
#include <win/systime.h>
#include <win/file.h>
#include <win/module.h>
#include <win/text.h>
#include <win/version.h>
#include <win/memory.h>
