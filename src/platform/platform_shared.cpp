/*
 * Carries out the replacement of one file in three stages: start locates the destination and
 * writes a temporary file, flush forces its data to disk, and finish checks again and puts it in
 * place. Flush and finish may run only after start returned Written; on other outcomes start has
 * already released what it took. The stages share a ReplaceWork built inside the ReplaceInFlight,
 * while g_temp_slots is shared by all writers. Path folding and stamp comparison stand apart as
 * plain helpers.
 */
#include "platform/platform_shared.h"

#include <cstring>
#include <new>

// Static storage is zeroed, so every slot begins as SLOT_FREE without any setup call.
TempSlot g_temp_slots[PLATFORM_WRITERS_MAX];

TempSlot* claim_temp_slot()
{
    for (TempSlot& slot : g_temp_slots) {
        // Reset for each slot: a failed exchange overwrites expected with the state it found, and
        // carrying SLOT_CLAIMED over would match a slot another writer holds.
        int32_t expected = SLOT_FREE;
        if (slot.state.compare_exchange_strong(expected, SLOT_CLAIMED))
            return &slot;
    }
    return nullptr;
}

void arm_temp_slot(TempSlot* slot)
{
    // Release order makes the dir and path written earlier visible to a reader that acquires
    // SLOT_ARMED, so fill the slot before this call.
    slot->state.store(SLOT_ARMED, std::memory_order_release);
}

void disarm_temp_slot(TempSlot* slot)
{
    slot->state.store(SLOT_CLAIMED, std::memory_order_release);
}

void free_temp_slot(TempSlot* slot)
{
    slot->state.store(SLOT_FREE, std::memory_order_release);
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime_ns == b.mtime_ns;
}

// With Root and '/', "a/./b/../c" grows to "/a/b", falls back to "/a" and ends as "/a/c", which
// needs 5 bytes with its NUL.
bool fold_path(const char* text, char separator, FoldFrom from, char* out, size_t out_size)
{
    size_t n = 0;
    if (from == FoldFrom::Root) {
        if (out_size < 2)
            return false;
        out[n++] = separator;
    }
    // Nothing before base is ever removed, which keeps the leading separator of an absolute path.
    const size_t base = n;
    const char* p = text;
    while (*p) {
        while (*p == separator)
            p++;
        const char* start = p;
        while (*p && *p != separator)
            p++;
        size_t len = size_t(p - start);
        if (len == 0 || (len == 1 && start[0] == '.'))
            continue;
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            if (n == base && from == FoldFrom::BelowRoot)
                return false;
            // Back up over the last component, then over the separator before it; a first
            // component has none, so n stops at base.
            while (n > base && out[n - 1] != separator)
                n--;
            if (n > base)
                n--;
            continue;
        }
        size_t need = (n > base ? 1 : 0) + len;
        if (n + need + 1 > out_size)
            return false;
        if (n > base)
            out[n++] = separator;
        std::memcpy(out + n, start, len);
        n += len;
    }
    out[n] = '\0';
    // An empty result is valid only for Root, where the separator remains; below a root, "a/.."
    // fails here.
    return from == FoldFrom::Root || n > 0;
}

ReplaceOutcome replace_begin(const ReplaceRequest& request, ReplaceReport* report)
{
    report->link[0] = '\0';
    report->target[0] = '\0';
    report->reason[0] = '\0';
    report->leftover[0] = '\0';
    report->leftover_reason[0] = '\0';
    report->leftover_original = false;
    if (request.size < 0)
        return ReplaceOutcome::Failed;
    // A length equal to the limit is refused too, since the NUL would not fit.
    if (std::strlen(request.dest) >= size_t(PLATFORM_PATH_MAX))
        return request.create_directories ? ReplaceOutcome::NoDirectory : ReplaceOutcome::Failed;
    return ReplaceOutcome::Written;
}

ReplaceOutcome replace_source_check(const ReplaceRequest& request, bool exists,
                                    const FileStamp& now)
{
    // Without a source stamp there is nothing to compare, and the destination may be absent or
    // changed.
    if (request.source && (!exists || !same_stamp(now, *request.source)))
        return ReplaceOutcome::SourceChanged;
    return ReplaceOutcome::Written;
}

ReplaceOutcome replace_last_checks(const ReplaceRequest& request, ReplaceOutcome so_far,
                                   DestinationStamp stamp_now, const void* context)
{
    platform_test_pause("rename");
    if (so_far == ReplaceOutcome::Written && request.source) {
        FileStamp now = {};
        bool exists = stamp_now(context, &now);
        so_far = replace_source_check(request, exists, now);
    }
    // Tested last and only on Written, so an earlier failure is not reported as an interruption.
    if (so_far == ReplaceOutcome::Written && !request.even_when_interrupted &&
        platform_interrupted())
        so_far = ReplaceOutcome::Interrupted;
    if (so_far == ReplaceOutcome::Written)
        platform_test_pause("renaming");
    return so_far;
}

static_assert(sizeof(ReplaceWork) <= sizeof(ReplaceInFlight::work.storage),
              "the replacement in flight holds the work");

static ReplaceWork* work_of(ReplaceInFlight* f)
{
    return reinterpret_cast<ReplaceWork*>(f->work.storage);
}

ReplaceOutcome platform_replace_start(ReplaceInFlight* f)
{
    const ReplaceRequest& request = f->request;
    ReplaceReport* report = &f->report;
    f->flushed = false;
    f->flush_error = 0;
    ReplaceOutcome outcome = replace_begin(request, report);
    if (outcome != ReplaceOutcome::Written)
        return outcome;
    // The work points into f, so f must stay at the same address until finish returns.
    ReplaceWork* w = new (f->work.storage) ReplaceWork;
    w->request = &request;
    w->report = report;
    w->slot = nullptr;
    w->exists = false;
    w->found = FileStamp{};
    outcome = os_replace_locate(w);
    if (outcome != ReplaceOutcome::Written)
        return outcome;
    outcome = replace_source_check(request, w->exists, w->found);
    if (outcome == ReplaceOutcome::Written)
        outcome = os_replace_admit(w);
    if (outcome == ReplaceOutcome::Written) {
        w->slot = claim_temp_slot();
        if (!w->slot)
            outcome = ReplaceOutcome::Failed;
    }
    // No temporary file exists yet, so the slot is given back directly and discard is not needed.
    if (outcome == ReplaceOutcome::Written && !os_replace_open_temp(w)) {
        free_temp_slot(w->slot);
        w->slot = nullptr;
        outcome = ReplaceOutcome::Failed;
    }
    if (outcome != ReplaceOutcome::Written) {
        os_replace_end(w, outcome);
        return outcome;
    }
    outcome = os_replace_write(w);
    if (outcome != ReplaceOutcome::Written) {
        // Discard comes before the slot is freed, because another writer may claim a free slot and
        // overwrite the name in it.
        os_replace_discard(w, outcome);
        free_temp_slot(w->slot);
        os_replace_end(w, outcome);
    }
    return outcome;
}

void platform_replace_flush(ReplaceInFlight* f)
{
    f->flushed = os_replace_flush(work_of(f));
    // Saved at once, on the thread that flushed, before a later call can replace the system's
    // error.
    f->flush_error = f->flushed ? 0 : platform_last_error();
}

ReplaceOutcome platform_replace_finish(ReplaceInFlight* f)
{
    ReplaceWork* w = work_of(f);
    // A file takes a name only with its data on the disk: a crash then
    // leaves the old file or the whole new one, never an empty one.
    ReplaceOutcome outcome = f->flushed ? ReplaceOutcome::Written : ReplaceOutcome::Failed;
    outcome = replace_last_checks(f->request, outcome, os_replace_stamp_now, w);
    if (outcome == ReplaceOutcome::Written)
        outcome = os_replace_put_in_place(w);
    // Runs on success as well as failure, with the outcome telling it which case it is in.
    os_replace_discard(w, outcome);
    free_temp_slot(w->slot);
    os_replace_end(w, outcome);
    return outcome;
}

ReplaceOutcome platform_replace_file(const ReplaceRequest& request, ReplaceReport* report)
{
    ReplaceInFlight f;
    f.request = request;
    ReplaceOutcome outcome = platform_replace_start(&f);
    if (outcome == ReplaceOutcome::Written) {
        platform_replace_flush(&f);
        outcome = platform_replace_finish(&f);
    }
    *report = f.report;
    return outcome;
}
