// The media-graph layer: interfaces, GUIDs, media-type structures, result and
// event codes, and the layer's registration hooks.
#pragma once

#include <com/com.h>
#include <dshow/errors.h>
#include <dshow/guids.h>
#include <dshow/interfaces.h>
#include <dshow/types.h>
#include <dshow/registry.h>
