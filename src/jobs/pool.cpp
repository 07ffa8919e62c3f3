#include "jobs/pool.h"

#include <cstdlib>

#include "codec/read/decode.h"
#include "jobs/process.h"
#include "jobs/worker.h"
#include "jobs/writer.h"
#include "memory/console.h"
#include "platform/platform.h"

bool worker_init(WorkerState* worker, const RunContext* run)
{
    *worker = WorkerState{};
    worker->run = run;
    if (!arena_init(&worker->arena))
        return false;
    worker->arena.text = &worker->text;
    return true;
}

void worker_release(WorkerState* worker)
{
    std::free(worker->arena.raw);
    std::free(worker->file.bytes);
    encode_buffer_release(&worker->encode);
    std::free(worker->text.bytes);
    for (HeldItem& held : worker->held)
        std::free(held.text.bytes);
    *worker = WorkerState{};
}

int32_t pool_job_count(const char* value)
{
    if (value && *value) {
        // Digits only; once past the cap the number stops growing.
        int64_t n = 0;
        const char* p = value;
        for (; *p >= '0' && *p <= '9'; p++)
            if (n <= POOL_MAX_JOBS)
                n = n * 10 + (*p - '0');
        if (*p == '\0' && n > 0)
            return n < POOL_MAX_JOBS ? int32_t(n) : POOL_MAX_JOBS;
    }
    int32_t processors = platform_processor_count();
    return processors < POOL_MAX_JOBS ? processors : POOL_MAX_JOBS;
}

int64_t pool_default_budget()
{
    int64_t limit = platform_memory_limit();
    return limit > 0 ? limit / 2 : INT64_MAX;
}

int32_t pool_jobs_within(int32_t jobs, int64_t budget)
{
    int64_t fit = budget / (2 * int64_t(ARENA_CAPACITY));
    if (fit < 1)
        fit = 1;
    return jobs < fit ? jobs : int32_t(fit);
}

// An item's place in the hand-out order: its weight, heaviest first, ties in
// list order.
struct OrderKey {
    int64_t weight;
    int32_t item;
};

// What the workers share: the list, the hand-out order, the budget and the
// output order. Taken once per item, never inside one.
struct Pool {
    const WorkItem* items;
    int32_t count;
    int64_t budget;
    PlatformMutex lock;
    PlatformCond changed;       // an item was let in or finished, or one ended the run
    int32_t next;               // the place in `hand_out` of the next item to let in
    int32_t* hand_out;          // the items, largest first, once `planned`
    int64_t* need;              // per item: the memory it is weighed at
    OrderKey* keys;             // per item: its weight, while the order is planned
    int32_t weigh_next;         // the next item to weigh
    int32_t weighed;            // items weighed so far
    bool planned;               // every item is weighed and `hand_out` is set
    const int32_t* after;       // per item: the earlier item on the same file, or -1
    bool* done;                 // per item: processed
    int64_t reserved;           // budget held by the items in flight
    int32_t running;
    PoolStats stats;
    OutputOrder order;
    WorkerState* first;         // the caller's worker
    const ItemObserver* observer;   // may be null
    ItemRecord* records;        // per item, may be null
};

struct WorkerSlot {
    Pool* pool;
    WorkerState* state;
    PlatformThread thread;
    bool ready;       // its state is set up
    bool started;
};

// The next item in the hand-out order, let in once the earlier item on the
// same file (if any) is done and it fits: the budget has room for it, or
// nothing else is in flight. -1 when none is left, or once the run is
// interrupted: an item that has not started decoding never starts after
// the first signal (the waiters notice it when the next item in flight
// leaves, and pass it on). Once an item has ended the run only the items before it in
// the list are let in (one thread would have done them; their lines come
// out before the message), and its share of the budget counts as free.
static void complete_all_held(Pool* pool, WorkerState* worker);

static int32_t take_item(Pool* pool, WorkerState* worker)
{
    platform_mutex_lock(&pool->lock);
    int32_t index = -1;
    for (;;) {
        if (platform_interrupted()) {
            platform_cond_broadcast(&pool->changed);
            break;
        }
        if (!pool->planned) {
            platform_cond_wait(&pool->changed, &pool->lock);
            continue;
        }
        int32_t ending = output_order_ending_item(&pool->order);
        while (ending >= 0 && pool->next < pool->count && pool->hand_out[pool->next] > ending)
            pool->next++;
        if (pool->next >= pool->count)
            break;
        int32_t candidate = pool->hand_out[pool->next];
        int64_t need = pool->need[candidate];
        int64_t held = pool->reserved - (ending >= 0 ? pool->need[ending] : 0);
        int32_t after = pool->after[candidate];
        if ((after < 0 || pool->done[after]) && (held <= 0 || need <= pool->budget - held)) {
            index = candidate;
            if (pool->next == 0)
                pool->stats.first_item = index;
            pool->next++;
            pool->reserved += need;
            pool->running++;
            if (pool->running > pool->stats.peak_running)
                pool->stats.peak_running = pool->running;
            if (pool->reserved > pool->stats.peak_reserved)
                pool->stats.peak_reserved = pool->reserved;
            break;
        }
        if (worker->held_count > 0) {
            // What this worker holds may be what the candidate waits for:
            // it is completed before any wait.
            platform_mutex_unlock(&pool->lock);
            complete_all_held(pool, worker);
            platform_mutex_lock(&pool->lock);
            continue;
        }
        platform_cond_wait(&pool->changed, &pool->lock);
    }
    platform_mutex_unlock(&pool->lock);
    return index;
}

// Told by the output order, with its lock held, that an item ended the run.
static void wake_workers(void* context)
{
    Pool* pool = static_cast<Pool*>(context);
    platform_mutex_lock(&pool->lock);
    platform_cond_broadcast(&pool->changed);
    platform_mutex_unlock(&pool->lock);
}

// An item's share of the budget is free once its work is done (a file
// waiting for its flush holds no more than its descriptor); it is done
// for the items on the same file only once its file has its name.
static void leave(Pool* pool, int32_t index, int64_t need, bool done)
{
    if (!pool->done)
        return;   // one thread
    platform_mutex_lock(&pool->lock);
    if (done)
        pool->done[index] = true;
    if (need >= 0) {
        pool->reserved -= need;
        pool->running--;
    }
    platform_cond_broadcast(&pool->changed);
    platform_mutex_unlock(&pool->lock);
}

static_assert(POOL_MAX_JOBS * (WRITES_HELD_MAX + 1) <= PLATFORM_WRITERS_MAX,
              "a replacement slot for every write a worker has in flight");

static int32_t findings_of(const RunCounters& c)
{
    return c.bad_jpeg_files + c.bad_resolution;
}

// What one item added to the worker's findings and bytes, once its lines
// are out.
static void tell_observer(const ItemObserver* observer, const WorkerState* worker,
                          int32_t findings_before, int64_t bytes_before)
{
    if (observer)
        observer->item_done(observer->context, findings_of(worker->counters) - findings_before,
                            worker->bytes_read - bytes_before);
}

static void process_observed(const ItemObserver* observer, WorkerState* worker,
                             const WorkItem& item, int32_t index)
{
    if (observer && observer->item_admitted)
        observer->item_admitted(observer->context, index);
    process_work_item(worker, item.input_path, item.output_path, item.kind);
    if (observer && observer->item_leaving)
        observer->item_leaving(observer->context, index);
}

// The end of an item: its record kept, the items on its file let in, its
// lines out and the observer told.
static void end_item(Pool* pool, int32_t index, int64_t need, ItemText* text,
                     const ItemRecord& record, int32_t findings, int64_t bytes)
{
    if (pool->records)
        pool->records[index] = record;
    leave(pool, index, need, true);
    output_order_finish(&pool->order, text);
    if (pool->observer)
        pool->observer->item_done(pool->observer->context, findings, bytes);
}

// The oldest held item's file named (or removed) once its flush is done,
// and then the item ended.
static void complete_oldest_held(Pool* pool, WorkerState* worker)
{
    HeldItem* held = &worker->held[worker->held_first];
    writer_complete(worker, held->write, &held->text, &held->record);
    held->write = nullptr;
    worker->held_first = (worker->held_first + 1) % WRITES_HELD_MAX;
    worker->held_count--;
    end_item(pool, held->index, -1, &held->text, held->record, held->findings, held->bytes);
}

static void complete_all_held(Pool* pool, WorkerState* worker)
{
    while (worker->held_count > 0)
        complete_oldest_held(pool, worker);
}

// Called from a fatal end inside the worker's next item, whose message
// waits for every earlier item's lines.
static void complete_held_before_fatal(void* context)
{
    WorkerSlot* slot = static_cast<WorkerSlot*>(context);
    complete_all_held(slot->pool, slot->state);
}

static void swap_lines(ItemText* a, ItemText* b)
{
    ItemText t = *a;
    a->bytes = b->bytes;
    a->size = b->size;
    a->capacity = b->capacity;
    b->bytes = t.bytes;
    b->size = t.size;
    b->capacity = t.capacity;
}

// One item through the worker: processed, then the held items whose
// flushes are done ended, in order. The item itself ends now, or, when its
// own file still waits for its flush, is held (the oldest held one waited
// for when all places are taken), so the flushes cost the worker nothing.
static void run_item(Pool* pool, WorkerState* worker, int32_t index, int64_t need)
{
    worker->text.item = index;
    int32_t findings = findings_of(worker->counters);
    int64_t bytes = worker->bytes_read;
    worker->in_flight = nullptr;
    process_observed(pool->observer, worker, pool->items[index], index);
    findings = findings_of(worker->counters) - findings;
    bytes = worker->bytes_read - bytes;
    while (worker->held_count > 0 &&
           writer_flushed(worker, worker->held[worker->held_first].write))
        complete_oldest_held(pool, worker);
    if (!worker->in_flight) {
        end_item(pool, index, need, &worker->text, worker->record, findings, bytes);
        return;
    }
    leave(pool, index, need, false);
    if (worker->held_count == WRITES_HELD_MAX)
        complete_oldest_held(pool, worker);
    HeldItem* held = &worker->held[(worker->held_first + worker->held_count) % WRITES_HELD_MAX];
    worker->held_count++;
    held->write = worker->in_flight;
    worker->in_flight = nullptr;
    held->index = index;
    held->findings = findings;
    held->bytes = bytes;
    held->record = worker->record;
    swap_lines(&held->text, &worker->text);
    held->text.order = worker->text.order;
    held->text.item = index;
}

static void worker_begin(WorkerSlot* slot)
{
    WorkerState* worker = slot->state;
    worker->text.order = &slot->pool->order;
    worker->text.before_fatal = complete_held_before_fatal;
    worker->text.before_fatal_context = slot;
    writer_start_flusher(worker);
}

// Every file the worker wrote has its name (or is gone) by the time this returns.
static void worker_end(WorkerSlot* slot)
{
    WorkerState* worker = slot->state;
    complete_all_held(slot->pool, worker);
    writer_stop_flusher(worker);
    worker->text.order = nullptr;
    worker->text.before_fatal = nullptr;
    // The first worker's last directory is flushed by the run driver.
    if (worker != slot->pool->first)
        writer_finish(worker);
}

// What a check's item is weighed at: the bytes its headers are read into.
static constexpr int64_t CHECK_ITEM_BYTES = IMAGE_PEEK_BYTES;

// The frame header of nearly every file lies in its first bytes, so only
// those are read; a file whose header lies further in is peeked again as
// far as the load's own peek reads. The same outcome as that peek alone.
static constexpr int64_t WEIGH_HEAD_BYTES = 16 * 1024;

static PeekOutcome peek_head(WorkerState* worker, const char* path, int32_t* width,
                             int32_t* height)
{
    uint8_t head[WEIGH_HEAD_BYTES];
    int32_t max_side = run_max_side(worker->run);
    InputFile f;
    if (!platform_read_open(&f, path, nullptr))
        return PeekOutcome::Unknown;
    int64_t got = platform_read(&f, head, WEIGH_HEAD_BYTES);
    platform_read_close(&f);
    if (got <= 0)
        return PeekOutcome::Unknown;
    PeekOutcome outcome = peek_image_size_from_memory(head, got, width, height, max_side);
    if (outcome != PeekOutcome::Unknown)
        return outcome;
    // The whole file, shorter than the head: refused, as by the peek.
    if (got < WEIGH_HEAD_BYTES)
        return PeekOutcome::Refused;
    return peek_image_size(&worker->file, path, width, height, max_side);
}

// One item's memory need and weight. The need is weighed from its header,
// read by the checks the load itself starts with, so no byte reaches the
// decoder unchecked. A file whose header states no size within the first
// bytes is weighed as the whole budget, so it runs alone: its size is
// unknown until it is decoded; it goes last. One the load will refuse on its
// header takes nothing. A check reads headers only: no item needs decode
// memory, and weighing would read every file twice.
static void weigh_item(Pool* pool, WorkerState* worker, int32_t i)
{
    const Settings& s = worker->run->settings;
    if (s.check) {
        pool->need[i] = CHECK_ITEM_BYTES;
        pool->keys[i] = OrderKey{0, i};
        return;
    }
    int32_t width = 0, height = 0;
    // A file only copied is never read here and weighs nothing.
    const WorkItem& item = pool->items[i];
    bool texture = item.kind == ImageKind::Tga || item.kind == ImageKind::Jpeg;
    PeekOutcome peek = texture ? peek_head(worker, item.input_path, &width, &height)
                               : PeekOutcome::Refused;
    pool->need[i] = peek == PeekOutcome::Sized    ? work_item_memory_need(s, width, height)
                    : peek == PeekOutcome::Refused ? 0
                                                   : pool->budget;
    pool->keys[i] = OrderKey{peek == PeekOutcome::Unknown ? -1 : pool->need[i], i};
}

static int compare_order(const void* a, const void* b)
{
    const OrderKey* x = static_cast<const OrderKey*>(a);
    const OrderKey* y = static_cast<const OrderKey*>(b);
    if (x->weight != y->weight)
        return x->weight > y->weight ? -1 : 1;
    return x->item < y->item ? -1 : (x->item > y->item ? 1 : 0);
}

// The hand-out order once every item is weighed: largest first, so the
// batch does not end on a worker still busy with a big item taken late. An
// item on the same file as an earlier one stays behind it: a chain of them
// is weighed as its largest, ties keep list order.
static void plan_order(Pool* pool)
{
    int32_t* head = pool->hand_out;   // each item's chain head while the weights are summed
    OrderKey* keys = pool->keys;
    for (int32_t i = 0; i < pool->count; i++) {
        head[i] = pool->after[i] >= 0 ? head[pool->after[i]] : i;
        if (keys[i].weight > keys[head[i]].weight)
            keys[head[i]].weight = keys[i].weight;
    }
    for (int32_t i = 0; i < pool->count; i++)
        keys[i].weight = keys[head[i]].weight;
    std::qsort(keys, size_t(pool->count), sizeof(OrderKey), compare_order);
    for (int32_t i = 0; i < pool->count; i++)
        pool->hand_out[i] = keys[i].item;
}

// Every worker weighs items, a few at a time, before it takes any; the one
// that weighs the last plans the order and lets the others in. The plan is
// the one a single thread would make, whoever weighed what.
static constexpr int32_t WEIGH_AT_ONCE = 4;

static void weigh_items(Pool* pool, WorkerState* worker)
{
    platform_mutex_lock(&pool->lock);
    while (pool->weigh_next < pool->count) {
        int32_t from = pool->weigh_next;
        int32_t to = from + WEIGH_AT_ONCE < pool->count ? from + WEIGH_AT_ONCE : pool->count;
        pool->weigh_next = to;
        platform_mutex_unlock(&pool->lock);
        for (int32_t i = from; i < to; i++)
            weigh_item(pool, worker, i);
        platform_mutex_lock(&pool->lock);
        pool->weighed += to - from;
        if (pool->weighed == pool->count) {
            plan_order(pool);
            pool->planned = true;
            platform_cond_broadcast(&pool->changed);
        }
    }
    platform_mutex_unlock(&pool->lock);
}

static void worker_main(void* arg)
{
    WorkerSlot* slot = static_cast<WorkerSlot*>(arg);
    worker_begin(slot);
    weigh_items(slot->pool, slot->state);
    for (;;) {
        int32_t index = take_item(slot->pool, slot->state);
        if (index < 0)
            break;
        run_item(slot->pool, slot->state, index, slot->pool->need[index]);
    }
    worker_end(slot);
}

struct FileKey {
    FileIdentity id;
    int32_t item;
};

static int compare_keys(const void* a, const void* b)
{
    const FileKey* x = static_cast<const FileKey*>(a);
    const FileKey* y = static_cast<const FileKey*>(b);
    if (x->id.volume != y->id.volume)
        return x->id.volume < y->id.volume ? -1 : 1;
    if (x->id.file != y->id.file)
        return x->id.file < y->id.file ? -1 : 1;
    return x->item < y->item ? -1 : (x->item > y->item ? 1 : 0);
}

// Per item, the latest earlier item whose input or output is the same file
// as its input or output (a link and its target, an in-place pair), or -1.
// Such an item reads what the earlier one wrote on one thread, so it waits
// for it. Null when the table cannot be had.
static int32_t* items_on_the_same_file(const WorkItem* items, int32_t count)
{
    int32_t* after = static_cast<int32_t*>(std::malloc(size_t(count) * sizeof(int32_t)));
    FileKey* keys = static_cast<FileKey*>(std::malloc(size_t(count) * 2 * sizeof(FileKey)));
    if (!after || !keys) {
        std::free(after);
        std::free(keys);
        return nullptr;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        after[i] = -1;
        FileIdentity in, out;
        bool has_in = platform_file_identity(items[i].input_path, &in);
        if (has_in)
            keys[n++] = FileKey{in, i};
        if (platform_file_identity(items[i].output_path, &out) &&
            !(has_in && out.volume == in.volume && out.file == in.file))
            keys[n++] = FileKey{out, i};
    }
    std::qsort(keys, size_t(n), sizeof(FileKey), compare_keys);
    for (int32_t k = 1; k < n; k++) {
        const FileKey& prev = keys[k - 1];
        const FileKey& key = keys[k];
        if (prev.id.volume == key.id.volume && prev.id.file == key.id.file &&
            prev.item < key.item && prev.item > after[key.item])
            after[key.item] = prev.item;
    }
    std::free(keys);
    return after;
}

static void add_counters(RunCounters* totals, const RunCounters& c)
{
    totals->bad_jpeg_files += c.bad_jpeg_files;
    totals->bad_resolution += c.bad_resolution;
    totals->bad_image_formats += c.bad_image_formats;
    totals->processing_errors += c.processing_errors;
    totals->copied += c.copied;
    totals->up_to_date += c.up_to_date;
    totals->items_done += c.items_done;
}

// The tables of one call, whichever of them could be had.
static void release_tables(Pool* pool, WorkerSlot* slots, WorkerState* states, int32_t* after,
                           bool* done, int32_t* order, int64_t* need, OrderKey* keys)
{
    if (pool)
        output_order_release(&pool->order);
    std::free(keys);
    std::free(order);
    std::free(need);
    std::free(after);
    std::free(done);
    std::free(states);
    std::free(slots);
    std::free(pool);
}

// Called by the run driver once the walk is done.
PoolStats process_work_list(WorkerState* first, const WorkItem* items, int32_t count,
                            int32_t jobs, int64_t budget, RunCounters* totals,
                            const ItemObserver* observer, ItemRecord* records)
{
    int32_t workers = jobs < count ? jobs : count;
    if (workers < 1)
        workers = 1;

    Pool* pool = static_cast<Pool*>(std::calloc(1, sizeof(Pool)));
    WorkerSlot* slots = static_cast<WorkerSlot*>(std::calloc(size_t(workers), sizeof(WorkerSlot)));
    WorkerState* states =
        static_cast<WorkerState*>(std::calloc(size_t(workers), sizeof(WorkerState)));
    // One thread needs the table only to name a file before a later item
    // on it reads it, so a read-only run goes without.
    bool writes = !first->run->settings.read_only;
    int32_t* after = count > 0 && (workers > 1 || writes) ? items_on_the_same_file(items, count)
                                                          : nullptr;
    bool* done =
        workers > 1 ? static_cast<bool*>(std::calloc(size_t(count), sizeof(bool))) : nullptr;
    int32_t* order =
        workers > 1 ? static_cast<int32_t*>(std::malloc(size_t(count) * sizeof(int32_t))) : nullptr;
    int64_t* need =
        workers > 1 ? static_cast<int64_t*>(std::malloc(size_t(count) * sizeof(int64_t))) : nullptr;
    OrderKey* keys = workers > 1
                         ? static_cast<OrderKey*>(std::malloc(size_t(count) * sizeof(OrderKey)))
                         : nullptr;
    if (budget <= 0)
        budget = INT64_MAX;
    bool parallel = workers > 1 && pool && slots && states && after && done && order && need &&
                    keys && output_order_init(&pool->order, count);
    first->counters = RunCounters{};

    bool ordered = !parallel && count > 0 && pool && after &&
                   (pool->order.held ? pool->order.finished != nullptr
                                     : output_order_init(&pool->order, count));
    if (ordered) {
        // One thread: every item in order, each file flushed while the
        // next item is processed; the lines go out item by item, in order.
        pool->items = items;
        pool->first = first;
        pool->observer = observer;
        pool->records = records;
        pool->count = count;
        WorkerSlot slot = WorkerSlot{pool, first, {}, true, false};
        worker_begin(&slot);
        for (int32_t i = 0; i < count && !platform_interrupted(); i++) {
            // An item on a held item's file reads what its rename leaves.
            for (int32_t h = 0; h < first->held_count; h++)
                if (first->held[(first->held_first + h) % WRITES_HELD_MAX].index == after[i])
                    complete_all_held(pool, first);
            run_item(pool, first, i, 0);
        }
        worker_end(&slot);
        output_order_write_held(&pool->order);
        add_counters(totals, first->counters);
        release_tables(pool, slots, states, after, done, order, need, keys);
        return PoolStats{1, 1, 0, 0};
    }
    if (!parallel) {
        // One thread without the tables: every item in order, its lines
        // printed as they come.
        for (int32_t i = 0; i < count && !platform_interrupted(); i++) {
            int32_t findings = findings_of(first->counters);
            int64_t bytes = first->bytes_read;
            process_observed(observer, first, items[i], i);
            if (records)
                records[i] = first->record;
            tell_observer(observer, first, findings, bytes);
        }
        add_counters(totals, first->counters);
        release_tables(pool, slots, states, after, done, order, need, keys);
        return PoolStats{1, count > 0 ? 1 : 0, 0, count > 0 ? 0 : -1};
    }

    pool->items = items;
    pool->first = first;
    pool->observer = observer;
    pool->records = records;
    pool->count = count;
    pool->after = after;
    pool->done = done;
    pool->hand_out = order;
    pool->need = need;
    pool->keys = keys;
    pool->budget = budget;
    platform_mutex_init(&pool->lock);
    platform_cond_init(&pool->changed);
    pool->order.woken = wake_workers;
    pool->order.woken_context = pool;

    // A worker whose arena or thread cannot be had is simply not there.
    // Every arena is reserved before the first thread starts: mapping one
    // takes the address-space lock that running workers' page faults wait
    // for, and the last workers would start that much later.
    slots[0] = WorkerSlot{pool, first, {}, true, false};
    for (int32_t w = 1; w < workers; w++) {
        slots[w].pool = pool;
        slots[w].state = &states[w];
        slots[w].ready = worker_init(&states[w], first->run);
    }
    for (int32_t w = 1; w < workers; w++) {
        if (slots[w].ready)
            slots[w].started = platform_thread_start(&slots[w].thread, worker_main, &slots[w]);
        if (!slots[w].started)
            worker_release(&states[w]);
    }
    worker_main(&slots[0]);

    PoolStats stats = PoolStats{1, 0, 0, -1};
    add_counters(totals, first->counters);
    for (int32_t w = 1; w < workers; w++) {
        if (!slots[w].started)
            continue;
        platform_thread_join(&slots[w].thread);
        add_counters(totals, states[w].counters);
        worker_release(&states[w]);
        stats.workers++;
    }
    stats.peak_running = pool->stats.peak_running;
    stats.peak_reserved = pool->stats.peak_reserved;
    stats.first_item = pool->stats.first_item;
    // Items taken out of list order may have finished behind one that an
    // interruption kept from running.
    if (platform_interrupted())
        output_order_write_held(&pool->order);
    release_tables(pool, slots, states, after, done, order, need, keys);
    return stats;
}
