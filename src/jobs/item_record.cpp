#include "jobs/item_record.h"

#include <cstdarg>
#include <cstdio>

#include "memory/types.h"

// Called by the processing once it has judged a finding.
void record_action(ItemRecord* r, ItemAction action)
{
    if (g_settings.read_only)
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
