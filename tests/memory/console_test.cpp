// The ordered output on its own: items finished in any order come out in
// work-list order, each item's lines together and on their own streams;
// an item that ends the run has every earlier item's lines printed first,
// then its own, then the fatal message, and nothing of a later item.
#include "memory/console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "memory/arena.h"
#include "platform/platform.h"
#include "support/exit_status.h"
#include "support/support.h"

namespace {

TEST(Console, ItemsFinishedInAnyOrderComeOutInListOrder)
{
    const int32_t order_of_finish[] = {3, 1, 4, 0, 2};
    OutputOrder order;
    ASSERT_TRUE(output_order_init(&order, 5));
    std::vector<ItemText> texts(5);
    for (int32_t i = 0; i < 5; i++) {
        texts[i] = ItemText{nullptr, 0, 0, &order, i};
        item_print(&texts[i], ConsoleStream::Out, "Processing %d\n", i);
        if (i % 2)
            item_print(&texts[i], ConsoleStream::Err, "failed %d\n", i);
        item_print(&texts[i], ConsoleStream::Out, "    Saved %d\n", i);
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string out_early, err_early;
    for (int32_t i : order_of_finish) {
        output_order_finish(&order, &texts[i]);
        if (i == 1) {
            // Items 3 and 1 are done, but item 0 is not: nothing is out.
            std::fflush(stdout);
            out_early = ::testing::internal::GetCapturedStdout();
            err_early = ::testing::internal::GetCapturedStderr();
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
        }
    }
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out_early, "");
    EXPECT_EQ(err_early, "");
    EXPECT_EQ(out, "Processing 0\n    Saved 0\nProcessing 1\n    Saved 1\nProcessing 2\n"
                   "    Saved 2\nProcessing 3\n    Saved 3\nProcessing 4\n    Saved 4\n");
    EXPECT_EQ(err, "failed 1\nfailed 3\n");
    EXPECT_EQ(order.next, 5);
    for (ItemText& t : texts) {
        EXPECT_EQ(t.size, 0);
        std::free(t.bytes);
    }
    output_order_release(&order);
}

TEST(Console, HeldLinesBehindAnItemThatNeverRanGoOutInListOrder)
{
    // An interrupted batch: items 1 and 3 finished, item 0 never ran.
    OutputOrder order;
    ASSERT_TRUE(output_order_init(&order, 4));
    ItemText three{nullptr, 0, 0, &order, 3}, one{nullptr, 0, 0, &order, 1};
    item_print(&three, ConsoleStream::Out, "Processing three\n");
    output_order_finish(&order, &three);
    item_print(&one, ConsoleStream::Out, "Processing one\n");
    output_order_finish(&order, &one);
    ::testing::internal::CaptureStdout();
    output_order_write_held(&order);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Processing one\nProcessing three\n");
    std::free(three.bytes);
    std::free(one.bytes);
    output_order_release(&order);
}

struct FatalItem {
    OutputOrder* order;
    ItemText text;
};

void end_the_run(void* arg)
{
    FatalItem* f = static_cast<FatalItem*>(arg);
    item_print(&f->text, ConsoleStream::Out, "Processing one\n");
    fatal_error_in(&f->text, "Couldn't allocate %d bytes!", 64);
}

// In a child: item 0 is in flight while item 1 ends the run on another
// thread and item 2 is already done; then item 0 finishes.
[[noreturn]] void fatal_in_the_middle(const std::string& stdout_path)
{
    if (!std::freopen(stdout_path.c_str(), "wb", stdout))
        std::exit(3);
    OutputOrder order;
    if (!output_order_init(&order, 3))
        std::exit(3);
    ItemText zero{nullptr, 0, 0, &order, 0};
    ItemText two{nullptr, 0, 0, &order, 2};
    item_print(&zero, ConsoleStream::Out, "Processing zero\n");
    FatalItem one{&order, ItemText{nullptr, 0, 0, &order, 1}};
    // The order tells whoever waits for other things (the pool) which item
    // ended the run.
    std::atomic<bool> woken{false};
    order.woken = [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); };
    order.woken_context = &woken;
    PlatformThread thread;
    if (!platform_thread_start(&thread, end_the_run, &one))
        std::exit(3);
    while (!woken.load()) {
    }
    if (!output_order_ending(&order) || output_order_ending_item(&order) != 1)
        std::exit(5);
    item_print(&two, ConsoleStream::Out, "Processing two\n");
    output_order_finish(&order, &two);
    item_print(&zero, ConsoleStream::Err, "Failed zero\n");
    output_order_finish(&order, &zero);
    std::exit(4);   // never reached: finishing item 0 lets the fatal end out
}

TEST(ConsoleDeathTest, AFatalEndInAnItemComesAfterEveryEarlierItem)
{
    // A fixed name in the working directory: where death tests run the
    // child as a new process (Windows), it computes the same path.
    std::string path = "console_death_test_stdout.txt";
    EXPECT_EXIT(fatal_in_the_middle(path), ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
                "^Failed zero\\s+Fatal error: Couldn't allocate 64 bytes!$");
    std::vector<uint8_t> out = read_file(path);
    EXPECT_EQ(std::string(out.begin(), out.end()), "Processing zero\nProcessing one\n");
    std::remove(path.c_str());
}

}  // namespace
