// The filter base classes.
#pragma once

#include <dshow/dshow.h>
#include <dshow/base_util.h>
#include <dshow/media_type.h>
#include <dshow/base_filter.h>
#include <dshow/seeking.h>
#include <dshow/transform.h>
#include <dshow/source.h>
#include <dshow/output_queue.h>
#include <dshow/setup.h>
#include <dshow/clock.h>
#include <dshow/property_page.h>
#include <dshow/sink.h>
