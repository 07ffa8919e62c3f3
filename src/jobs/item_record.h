// What happened to one work item, for the run's report: filled by the
// processing and the writer at a few points (loaded, judged, written or
// failed) in the worker's own record, and copied by the pool into the
// run's table once the item is done. Plain data only; printing and the
// report's format belong to the run driver.
#pragma once

#include <cstdint>

#include "jobs/data_textures.h"
#include "base/types.h"
#include "platform/platform.h"
#include "resample/convert.h"

enum class ItemFinding : int32_t { None, BadResolution, BadJpeg };
enum class ItemAction : int32_t { None, Resize, Reencode };
// Good: nothing to do. Reported: a finding in a read-only run. Written:
// the repaired file is in place. Failed: see the error text. Interrupted:
// the run was stopped while the file was written; it is as it was.
// Copied: with --copy-unchanged, put unchanged into the output tree.
// UpToDate: with --incremental, an earlier run's output still stands.
enum class ItemOutcome : int32_t {
    NotExamined, Good, Reported, Written, Failed, Interrupted, Copied, UpToDate
};

constexpr int32_t ITEM_ERROR_BYTES = 320;

struct ItemRecord {
    ItemOutcome outcome;
    ItemFinding finding;
    ItemAction action;
    bool progressive;
    int64_t file_bytes;       // -1 when the file could not be read
    int32_t width, height;    // 0 when it was not decoded
    int32_t target_width, target_height;
    char error[ITEM_ERROR_BYTES];   // why it failed or what went wrong, empty otherwise
    int64_t output_bytes = -1;      // the size of the file written; -1 when none was
    // Under --jpeg=source, for a JPEG written from a JPEG: "source" or
    // "quality 100", and why it is not "source"; null otherwise. Constants.
    const char* jpeg_tables = nullptr;
    const char* jpeg_fallback = nullptr;
    FileStamp source = {};    // the version read or copied; all zero when none was
    // How a resize treats it (read-only runs too), once judged: its data,
    // the evidence for that, and each axis's edge mode.
    bool judged = false;
    PixelData data = PixelData::Colour;
    DataReason data_reason = DataReason::None;
    EdgeMode edges_horizontal = EdgeMode::Wrap, edges_vertical = EdgeMode::Wrap;
};

// The record of an item as it starts.
inline void record_start(ItemRecord* r)
{
    *r = ItemRecord{};
    r->outcome = ItemOutcome::Good;
    r->file_bytes = -1;
}

// A finding's repair: taken, or in a read-only run only reported.
void record_action(ItemRecord* r, ItemAction action, bool read_only);

// The item failed: `text` (cut to fit) says why.
void record_failure(ItemRecord* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Something went wrong beside the outcome, which stays: `text` is added to
// the error text (after "; " when there is one already).
void record_note(ItemRecord* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
