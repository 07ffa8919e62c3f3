#include "jobs/process.h"

// Placeholder until work item processing lands.
void process_work_item(const char*, const char*, ImageKind) {}
