#include "jobs/item_record.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/types.h"

// Called by the processing once it has judged a finding.
void record_action(ItemRecord* r, ItemAction action, bool read_only)
{
    if (read_only)
        r->outcome = ItemOutcome::Reported;
    else
        r->action = action;
}

// Called by the processing and the writer where an item fails.
void record_failure(ItemRecord* r, const char* format, ...)
{
    r->outcome = ItemOutcome::Failed;
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->error, sizeof r->error, format, args);
    va_end(args);
}

// Called by the writer when a temporary file stays after the outcome.
void record_note(ItemRecord* r, const char* format, ...)
{
    size_t used = std::strlen(r->error);
    if (used > 0 && used + 2 < sizeof r->error) {
        std::memcpy(r->error + used, "; ", 3);
        used += 2;
    }
    if (used + 1 >= sizeof r->error)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->error + used, sizeof r->error - used, format, args);
    va_end(args);
}
