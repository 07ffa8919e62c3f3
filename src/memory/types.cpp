/*
 * Defines the two process-wide records; static storage starts both at zero.
 */
#include "memory/types.h"

Settings g_settings;
RunCounters g_counters;
