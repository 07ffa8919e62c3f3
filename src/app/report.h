// The run's report: one JSON document, written when the run ends (also
// after an interruption, with what was done) through the same temporary
// file and rename as every output file, so it is either whole or absent.
// It holds the tool's version and revision, the settings, one record per
// examined item (the walk's unsupported files first, then the work list
// in order), the four counters, the files examined, the duration and the
// exit code. Paths are relative to their root. Owns nothing between calls.
#pragma once

#include <cstdint>

#include "jobs/item_record.h"
#include "base/types.h"

struct ReportRun {
    const char* input_root;
    const char* output_root;
    int32_t jobs;
    const WorkItem* items;
    const ItemRecord* records;   // per item, may be null when there are no items
    int32_t item_count;
    const char* const* unsupported;   // full paths of the walk's unsupported files
    int32_t unsupported_count;
    RunCounters counters;
    int64_t duration_ms;
    int32_t exit_code;
    int32_t signal;              // what stopped the run, 0 if nothing
    const char* fatal;           // the fatal message that ended it, or null
};

// `path` below `root` without the separator; the path itself when it is
// not below it. How the report and the manifest name files.
const char* relative_to(const char* path, const char* root);

// The document's text, NUL-terminated, in a buffer the caller frees with
// std::free; null when memory ran out.
char* report_text(const Settings& settings, const ReportRun& run, int64_t* size);

// Writes the document to `path` (resolved), replacing what is there;
// false with `why` (may be null, ITEM_ERROR_BYTES) filled when it cannot.
bool write_report(const char* path, const Settings& settings, const ReportRun& run, char* why);
