// The worker pool on its own: how KORVANTILE_JOBS is read, and the memory
// budget, by the pool's own count of what was in flight at once: items that
// each need most of the budget never run together, one bigger than the
// whole budget still runs (alone), and a looser budget lets several in, as
// the items themselves see it.
#include "jobs/pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "codec/write/encode.h"
#include "codec/write/encode_buffer.h"
#include "jobs/process.h"
#include "jobs/worker.h"
#include "jobs/writer.h"
#include "memory/arena.h"
#include "platform/platform.h"
#include "resample/kernels.h"
#include "support/support.h"
#include "support/texture_files.h"

namespace {

TEST(PoolJobs, OnlyAPositiveNumberSetsTheCount)
{
    int32_t fallback = platform_processor_count();
    if (fallback > POOL_MAX_JOBS)
        fallback = POOL_MAX_JOBS;
    struct Case {
        const char* value;
        int32_t jobs;
    };
    const Case cases[] = {
        {"1", 1},      {"2", 2},         {"8", 8},        {"64", 64},
        {"65", 64},    {"100000", 64},   {"99999999999999999999", 64},
        {nullptr, fallback}, {"", fallback}, {"0", fallback}, {"-3", fallback},
        {"+4", fallback},    {" 4", fallback}, {"4x", fallback}, {"two", fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pool_job_count(c.value), c.jobs) << (c.value ? c.value : "(unset)");
}

TEST(PoolJobs, NoMoreWorkersThanTheBudgetHoldsArenasFor)
{
    const int64_t block = ARENA_CAPACITY;
    struct Case {
        int32_t jobs;
        int64_t budget;
        int32_t within;
    };
    const Case cases[] = {
        {15, int64_t(24) << 30, 15}, {15, 8 * block, 4}, {15, 2 * block, 1},
        {15, block, 1},              {15, 0, 1},         {1, INT64_MAX, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pool_jobs_within(c.jobs, c.budget), c.within) << c.budget;
}

// The items in flight, as the items see them: each counts itself in when
// it is let in and out when it leaves. An item that comes in alone waits for
// a second one, so an overlap the budget allows happens whatever the timing;
// a pool that never lets a second in releases it after a minute.
struct InFlight {
    std::mutex lock;
    std::condition_variable changed;
    int32_t now = 0;
    int32_t most = 0;
    bool met = false;
};

void in_flight_admitted(void* context, int32_t)
{
    InFlight* f = static_cast<InFlight*>(context);
    std::unique_lock<std::mutex> hold(f->lock);
    f->now++;
    if (f->now > f->most)
        f->most = f->now;
    if (f->now >= 2) {
        f->met = true;
        f->changed.notify_all();
    }
    f->changed.wait_for(hold, std::chrono::seconds(60), [f] { return f->met; });
    f->met = true;
}

void in_flight_leaving(void* context, int32_t)
{
    InFlight* f = static_cast<InFlight*>(context);
    std::lock_guard<std::mutex> hold(f->lock);
    f->now--;
}

void no_item_done(void*, int32_t, int64_t) {}

class PoolBudget : public ::testing::Test {
protected:
    std::string dir;
    std::vector<std::string> inputs, outputs;
    std::vector<WorkItem> items;
    std::string input_root, output_root;
    RunContext context = {};

    void SetUp() override
    {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        make_dirs(dir + "/in");
        make_dirs(dir + "/out");
        ASSERT_TRUE(platform_open_trees((dir + "/in").c_str(), (dir + "/out").c_str()));
        input_root = dir + "/in";
        output_root = dir + "/out";
        context.settings.jpeg_quality = 100;
        context.settings.round_mode = RoundMode::Up;
        context.settings.filter = ResizeFilter{lanczos4, 4.0f};
        context.settings.output_differs = true;
        context.input_root = input_root.c_str();
        context.output_root = output_root.c_str();
        test_worker_run(&context);
        writer_init();
        for (int i = 0; i < 6; i++) {
            std::string name = "/t" + std::to_string(i) + ".tga";
            inputs.push_back(dir + "/in" + name);
            outputs.push_back(dir + "/out" + name);
            ASSERT_TRUE(write_file(inputs.back(), tga_bytes(noise_pixels(300, 200, i), 24)));
        }
        for (size_t i = 0; i < inputs.size(); i++)
            items.push_back(WorkItem{inputs[i].c_str(), outputs[i].c_str(), ImageKind::Tga});
    }
    void TearDown() override
    {
        test_worker_run(nullptr);
        remove_tree(dir);
    }

    // Runs the batch on four workers within `budget`; the lines it prints
    // are returned, and every item must have been written.
    PoolStats run(int64_t budget, std::string* lines, const ItemObserver* observer = nullptr)
    {
        RunCounters totals{};
        ::testing::internal::CaptureStdout();
        PoolStats stats = process_work_list(test_worker(), items.data(), int32_t(items.size()), 4,
                                            budget, &totals, observer);
        *lines = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(totals.bad_resolution, int32_t(items.size()));
        EXPECT_EQ(totals.processing_errors, 0);
        for (const std::string& out : outputs)
            EXPECT_TRUE(file_exists(out)) << out;
        return stats;
    }

    // The lines one worker prints for the same batch, unbudgeted.
    std::string one_worker_lines()
    {
        RunCounters totals{};
        ::testing::internal::CaptureStdout();
        process_work_list(test_worker(), items.data(), int32_t(items.size()), 1, 0, &totals);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(PoolBudget, ItemsThatEachNeedMostOfTheBudgetNeverRunTogether)
{
    int64_t need = work_item_memory_need(context.settings, 300, 200);
    ASSERT_GT(need, 0);
    std::string lines;
    PoolStats stats = run(need + need / 2, &lines);
    EXPECT_EQ(stats.peak_running, 1);
    EXPECT_EQ(stats.peak_reserved, need);
    EXPECT_NE(lines.find("t5.tga... 300x200 -> 512x256\n"), std::string::npos);
}

TEST_F(PoolBudget, AnItemBiggerThanTheWholeBudgetStillRunsAlone)
{
    int64_t need = work_item_memory_need(context.settings, 300, 200);
    std::string lines;
    PoolStats stats = run(need / 3, &lines);
    EXPECT_EQ(stats.peak_running, 1);
    EXPECT_EQ(stats.peak_reserved, need);
}

TEST_F(PoolBudget, ALooserBudgetLetsSeveralInButNeverTooMany)
{
    int64_t need = work_item_memory_need(context.settings, 300, 200);
    std::string lines;
    InFlight seen;
    ItemObserver observer = {no_item_done, &seen, in_flight_admitted, in_flight_leaving};
    PoolStats stats = run(2 * need + need / 2, &lines, &observer);
    EXPECT_EQ(seen.most, 2);
    EXPECT_EQ(seen.now, 0);
    EXPECT_EQ(stats.peak_running, 2);
    EXPECT_EQ(stats.peak_reserved, 2 * need);
    // The same lines in the same order as one worker prints them.
    EXPECT_EQ(lines, one_worker_lines());
}

TEST_F(PoolBudget, TheLargestItemIsLetInFirstAndTheLinesKeepListOrder)
{
    // The fifth file is the largest: it starts first, so the batch does not
    // end on it; the lines still read as one worker prints them.
    ASSERT_TRUE(write_file(inputs[4], tga_bytes(noise_pixels(700, 300, 9), 24)));
    std::string lines;
    PoolStats stats = run(0, &lines);
    EXPECT_EQ(stats.first_item, 4);
    EXPECT_EQ(lines, one_worker_lines());
}

TEST_F(PoolBudget, AFileWhoseFrameLiesFarInIsWeighedByItsWholeHeader)
{
    // The last item is the largest, a JPEG whose frame header lies behind
    // 195 KB of comments: the first bytes the weighing reads do not hold it,
    // and it is weighed by a worker other than the one that weighs the first
    // items. It is still let in first, and the lines read as one worker's.
    std::string jpeg = dir + "/in/t5.jpg";
    Pixels source = noise_pixels(700, 300, 9);
    EncodeBuffer encoded = {};
    ASSERT_TRUE(encode_jpeg(&encoded, source.rgba.data(), source.width, source.height, 4, 90,
                            encode_best_path()));
    std::vector<uint8_t> bytes(encoded.bytes, encoded.bytes + encoded.size);
    encode_buffer_release(&encoded);
    ASSERT_GT(bytes.size(), 2u);
    std::vector<uint8_t> padded(bytes.begin(), bytes.begin() + 2);
    for (int segment = 0; segment < 3; segment++) {
        padded.insert(padded.end(), {0xFF, 0xFE, 0xFD, 0xE8});   // a comment of 65000 bytes
        padded.insert(padded.end(), 65000 - 2, uint8_t('c'));
    }
    padded.insert(padded.end(), bytes.begin() + 2, bytes.end());
    ASSERT_TRUE(write_file(jpeg, padded));
    std::remove(inputs[5].c_str());
    inputs[5] = jpeg;
    outputs[5] = dir + "/out/t5.jpg";
    items[5] = WorkItem{inputs[5].c_str(), outputs[5].c_str(), ImageKind::Jpeg};

    std::string lines;
    PoolStats stats = run(0, &lines);
    EXPECT_EQ(stats.first_item, 5);
    EXPECT_EQ(lines, one_worker_lines());
    EXPECT_NE(lines.find("t5.jpg... 700x300 -> 1024x512\n"), std::string::npos);
}

}  // namespace
