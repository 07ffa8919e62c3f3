/*
 * Splits the work list against the manifest found in the output root, then merges the two halves
 * again once the pool is done. rerun_plan packs the items to be made into dense arrays and settles
 * the others' records at once; rerun_finish puts the processed records back in their places and
 * builds the new manifest from the complete list. Both calls need the same items, count and
 * records, since the plan keeps positions in that list. The old manifest stays loaded between them
 * because its entries can be carried over.
 */
#include "app/rerun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/report.h"
#include "memory/print.h"
#include "platform/platform.h"

// Picks the digest an item is held to. Planning compares it and finishing stores it, so both must
// choose alike.
static bool is_texture(const WorkItem& item)
{
    return item.kind == ImageKind::Tga || item.kind == ImageKind::Jpeg;
}

bool rerun_plan(RerunPlan* plan, RunContext* run, const WorkItem* items, int32_t count,
                ItemRecord* records)
{
    *plan = RerunPlan{};
    const Settings& s = run->settings;
    plan->texture_digest = manifest_settings_digest(s);
    plan->copy_digest = manifest_copy_digest();
    // An empty list still gets one element: malloc(0) may return null, which would pass for
    // exhausted memory below.
    size_t n = size_t(count > 0 ? count : 1);
    plan->pending = static_cast<WorkItem*>(std::malloc(n * sizeof(WorkItem)));
    // Zeroed, so an item the pool never reaches in a stopped run has a defined record to copy
    // back.
    plan->pending_records = static_cast<ItemRecord*>(std::calloc(n, sizeof(ItemRecord)));
    plan->pending_index = static_cast<int32_t*>(std::malloc(n * sizeof(int32_t)));
    // A failed allocation skips the load, and the release then gets the zeroed manifest set above.
    if (!plan->pending || !plan->pending_records || !plan->pending_index ||
        !manifest_load(&plan->manifest, run->output_root)) {
        print_error("Not enough memory to keep earlier outputs; every item is made again\n");
        std::free(plan->pending);
        std::free(plan->pending_records);
        std::free(plan->pending_index);
        manifest_release(&plan->manifest);
        *plan = RerunPlan{};
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        const WorkItem& item = items[i];
        const ManifestEntry* e =
            manifest_find(&plan->manifest, relative_to(item.output_path, run->output_root));
        uint64_t digest = is_texture(item) ? plan->texture_digest : plan->copy_digest;
        if (!manifest_item_up_to_date(e, item, digest, s.copy_unchanged)) {
            // Both arrays fill the same slot before the count moves on. With items 0 and 2 of four
            // pending, pending_index is {0, 2} and pending_count is 2.
            plan->pending_index[plan->pending_count] = i;
            plan->pending[plan->pending_count++] = item;
            continue;
        }
        if (!s.quiet) {
            PrintableText name;
            print_out("Up to date: %s\n", printable_text(item.output_path, &name));
        }
        run->counters.up_to_date++;
        record_start(&records[i]);
        records[i].outcome = ItemOutcome::UpToDate;
        // Reads the entry unchecked, relying on the test above to hold only for an entry that was
        // found.
        records[i].file_bytes = e->source_size;
    }
    plan->planned = true;
    return true;
}

bool rerun_finish(RerunPlan* plan, const RunContext& run, const WorkItem* items, int32_t count,
                  ItemRecord* records)
{
    // The driver calls this even without a successful plan; the records are then already in list
    // order.
    if (!plan->planned)
        return true;
    // Has to precede the loop below, which reads records by list position. With pending_index {0,
    // 2}, pending_records[1] lands in records[2].
    for (int32_t k = 0; k < plan->pending_count; k++)
        records[plan->pending_index[k]] = plan->pending_records[k];
    bool ok = true;
    ManifestEntry* entries = static_cast<ManifestEntry*>(
        std::malloc(size_t(count > 0 ? count : 1) * sizeof(ManifestEntry)));
    char why[ITEM_ERROR_BYTES] = "not enough memory";
    char path[PLATFORM_PATH_MAX];
    size_t root = std::strlen(run.output_root);
    // A root such as "/" already ends in the separator and gets no second one.
    bool ends = root > 0 && run.output_root[root - 1] == PLATFORM_SEPARATOR_TEXT[0];
    std::snprintf(path, sizeof path, "%s%s%s", run.output_root, ends ? "" : PLATFORM_SEPARATOR_TEXT,
                  MANIFEST_NAME);
    if (entries) {
        int32_t kept = 0;
        for (int32_t i = 0; i < count; i++) {
            const WorkItem& item = items[i];
            const char* relative = relative_to(item.output_path, run.output_root);
            uint64_t digest = is_texture(item) ? plan->texture_digest : plan->copy_digest;
            // The slot is kept only on success, otherwise the next entry reuses it. Each item adds
            // at most one entry, so count slots suffice, and outputs no longer in the list drop
            // out.
            if (manifest_entry_of(item, relative, records[i], digest, &entries[kept])) {
                kept++;
                continue;
            }
            // Kept, stopped before it or failed: what the old entry says
            // still holds only while its source and output are as it says,
            // which the next run checks again.
            const ManifestEntry* old = manifest_find(&plan->manifest, relative);
            if (old)
                entries[kept++] = *old;
        }
        int64_t size = 0;
        char* text = manifest_text(entries, kept, &size);
        if (text) {
            ReplaceRequest request;
            request.dest = path;
            request.data = text;
            request.size = size;
            request.create_directories = false;
            request.source = nullptr;
            request.flush = nullptr;
            // A stopped run comes through here too, and what it finished must be recorded for the
            // next run to keep it.
            request.even_when_interrupted = true;
            ReplaceReport report;
            ReplaceOutcome outcome = platform_replace_file(request, &report);
            if (outcome != ReplaceOutcome::Written) {
                ok = false;
                // Fetched before any other call can change it, though the replacement's own reason
                // takes precedence.
                int32_t err = platform_last_error();
                if (report.reason[0])
                    std::snprintf(why, sizeof why, "%s", report.reason);
                else if (err)
                    platform_error_text(err, why, sizeof why);
                else
                    std::snprintf(why, sizeof why, "not written");
            }
            std::free(text);
        } else {
            ok = false;
        }
        std::free(entries);
    } else {
        ok = false;
    }
    if (!ok) {
        PrintableText p, w;
        print_error("Couldn't write the manifest %s: %s\n", printable_text(path, &p),
                    printable_text(why, &w));
    }
    manifest_release(&plan->manifest);
    std::free(plan->pending);
    std::free(plan->pending_records);
    std::free(plan->pending_index);
    *plan = RerunPlan{};
    // The reset above clears planned, so a repeated call would return true without writing or
    // freeing anything.
    return ok;
}
