#include "progress/GUIProgress.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kzr {

struct GUIProgressProbe {
    static std::mutex &mutex(GUIProgress &p) { return p.mutex; }
    // The two below only with the mutex held.
    static std::size_t lineCount(GUIProgress &p) { return p.messages.size(); }
    static int percent(GUIProgress &p) { return p.percent; }
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a stalled thread (swapped out, throttled) holds the channel's mutex here: well over
// the window's polling pass of 100 ms.
constexpr auto stall = std::chrono::milliseconds(250);

std::atomic<int> pumpCalls{0};
void countingPump() {
    ++pumpCalls;
}

// The window's polling loop, without the 100 ms pause: at most one new line per pass,
// until the worker is done and every counted line was taken. beforePass runs first in each pass.
template <typename BeforePass>
std::vector<std::string> readAll(GUIProgress &progress, BeforePass beforePass) {
    std::vector<std::string> shown;
    int next = 0;
    while (progress.running || next < progress.messageCount()) {
        beforePass(shown.size());
        if (next < progress.messageCount())
            shown.push_back(progress.message(next++));
        else
            std::this_thread::yield();
    }
    return shown;
}

std::vector<std::string> readAll(GUIProgress &progress) {
    return readAll(progress, [](std::size_t) {});
}

// A line long enough that a torn or partial copy would show.
std::string lineNumber(int i) {
    return "line " + std::to_string(i) + ": " + std::string(200, static_cast<char>('a' + i % 26));
}

TEST(GUIProgress, ReaderSeesEveryLineOfAConcurrentWriterInOrder) {
    GUIProgress progress;
    progress.running = true;
    std::thread worker([&] {
        for (int i = 0; i < 500; ++i) {
            progress.addMessage("COM" + std::to_string(i));
            progress.setProgress(i / 5);
        }
        progress.running = false;
    });
    std::vector<std::string> shown = readAll(progress);
    worker.join();

    ASSERT_EQ(shown.size(), 500u);
    for (std::size_t i = 0; i < 500; ++i)
        EXPECT_EQ(shown[i], "COM" + std::to_string(i));
    EXPECT_EQ(progress.progress(), 99);
}

TEST(GUIProgress, NoLineIsLostWhileTheReaderHoldsTheMutexForLong) {
    GUIProgress::setMessagePump(countingPump);
    pumpCalls = 0;
    constexpr int lineTotal = 200;
    GUIProgress progress;
    progress.running = true;
    std::atomic<int> callsStarted{0};
    std::thread worker;
    const auto work = [&] {
        for (int i = 0; i < lineTotal; ++i) {
            ++callsStarted;
            progress.addMessage(lineNumber(i));
            ++callsStarted;
            progress.setProgress(i + 1); // so the percentage counts the stores made
        }
        progress.running = false;
    };

    // Holds the mutex as a stalled reader would: until the worker waits for it inside a call
    // (unless it is done), and then for the length of the stall.
    int stalls = 0;
    const auto stallWithTheMutex = [&] {
        const std::lock_guard lock(GUIProgressProbe::mutex(progress));
        const Clock::time_point start = Clock::now();
        if (!worker.joinable())
            worker = std::thread(work); // the first stall meets the worker's first line
        const int callsDone = static_cast<int>(GUIProgressProbe::lineCount(progress)) +
                              GUIProgressProbe::percent(progress);
        if (callsDone < 2 * lineTotal) {
            ASSERT_TRUE(
                test::waitFor([&] { return callsStarted > callsDone; }, std::chrono::seconds(30)));
        }
        while (Clock::now() - start < stall)
            std::this_thread::yield();
        ++stalls;
    };

    stallWithTheMutex();
    const std::vector<std::string> shown = readAll(progress, [&](std::size_t taken) {
        if (taken == lineTotal / 2 && stalls == 1)
            stallWithTheMutex();
    });
    worker.join();
    GUIProgress::setMessagePump(nullptr);

    EXPECT_EQ(stalls, 2);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(lineTotal));
    for (int i = 0; i < lineTotal; ++i)
        EXPECT_EQ(shown[static_cast<std::size_t>(i)], lineNumber(i)) << "line " << i;
    EXPECT_EQ(progress.progress(), lineTotal);
    EXPECT_EQ(pumpCalls, lineTotal); // every store ran the pump
}

TEST(GUIProgress, ReadsWaitOutAHeldMutexAndGiveTheRealValues) {
    GUIProgress progress;
    progress.addMessage("kept");
    progress.setProgress(42);

    std::atomic<bool> held{false};
    std::atomic<bool> releasing{false};
    std::thread stalled([&] {
        const std::lock_guard lock(GUIProgressProbe::mutex(progress));
        held = true;
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < stall)
            std::this_thread::yield();
        releasing = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return held.load(); }, std::chrono::seconds(30)));

    EXPECT_EQ(progress.messageCount(), 1);
    EXPECT_TRUE(releasing); // the first read waited for the stalled thread instead of giving up
    EXPECT_EQ(progress.message(0), "kept");
    EXPECT_EQ(progress.progress(), 42);
    stalled.join();
}

// Each accessor is called while a stalled thread holds the channel's mutex for longer than the
// window's polling pass: it waits for the mutex instead of giving up, so no line or percentage is
// lost and no read gives 0 or an empty text for a value that is there. One stall serves every
// accessor (each on a channel of its own), so the rows cost one stall together.
TEST(GUIProgress, EveryAccessorWaitsOutAHeldMutex) {
    GUIProgress::setMessagePump(countingPump);
    pumpCalls = 0;
    // Each row calls its accessor on a channel holding the line "kept" and 42 %, and tells what
    // the call read or, for a write, what the channel then holds.
    const struct Row {
        const char *accessor;
        std::function<std::string(GUIProgress &)> callAndTell;
        std::string expected;
    } rows[] = {
        {"setProgress",
         [](GUIProgress &p) {
             p.setProgress(7);
             const std::lock_guard lock(GUIProgressProbe::mutex(p));
             return std::to_string(GUIProgressProbe::percent(p));
         },
         "7"},
        {"addMessage",
         [](GUIProgress &p) {
             p.addMessage("added");
             const std::lock_guard lock(GUIProgressProbe::mutex(p));
             return std::to_string(GUIProgressProbe::lineCount(p));
         },
         "2"},
        {"messageCount", [](GUIProgress &p) { return std::to_string(p.messageCount()); }, "1"},
        {"message", [](GUIProgress &p) { return p.message(0); }, "kept"},
        {"progress", [](GUIProgress &p) { return std::to_string(p.progress()); }, "42"},
    };
    constexpr std::size_t rowCount = std::size(rows);

    std::vector<std::unique_ptr<GUIProgress>> channels;
    std::vector<std::unique_lock<std::mutex>> held;
    for (std::size_t i = 0; i < rowCount; ++i) {
        channels.push_back(std::make_unique<GUIProgress>());
        channels.back()->addMessage("kept");
        channels.back()->setProgress(42);
        held.emplace_back(GUIProgressProbe::mutex(*channels.back()));
    }
    pumpCalls = 0;

    std::atomic<bool> released{false};
    std::atomic<std::size_t> calling{0};
    std::vector<std::string> told(rowCount);
    std::vector<char> returnedAfterTheStall(rowCount, 0);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < rowCount; ++i) {
        callers.emplace_back([&, i] {
            ++calling;
            told[i] = rows[i].callAndTell(*channels[i]);
            returnedAfterTheStall[i] = released ? 1 : 0;
        });
    }
    // The stall counts from when every caller is about to call.
    ASSERT_TRUE(test::waitFor([&] { return calling == rowCount; }, std::chrono::seconds(30)));
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < stall)
        std::this_thread::yield();
    released = true;
    held.clear();
    for (std::thread &caller : callers)
        caller.join();
    GUIProgress::setMessagePump(nullptr);

    for (std::size_t i = 0; i < rowCount; ++i) {
        EXPECT_TRUE(returnedAfterTheStall[i]) << rows[i].accessor << " gave up on the mutex";
        EXPECT_EQ(told[i], rows[i].expected) << rows[i].accessor;
    }
    EXPECT_EQ(pumpCalls, 1); // setProgress ran the pump once it had stored
}

TEST(GUIProgress, WorkerWithoutLinesEndsTheReaderAtOnce) {
    GUIProgress progress;
    progress.running = true;
    std::thread worker([&] { progress.running = false; });
    worker.join();
    EXPECT_TRUE(readAll(progress).empty());
    EXPECT_EQ(progress.messageCount(), 0);
}

TEST(GUIProgress, LinesLeftAfterRunningClearsAreStillShown) {
    GUIProgress progress;
    progress.addMessage("first");
    progress.addMessage("second");
    progress.running = false;
    EXPECT_EQ(readAll(progress), (std::vector<std::string>{"first", "second"}));
}

TEST(GUIProgress, IndexOutsideTheListGivesEmptyTextAndReleasesTheMutex) {
    GUIProgress progress;
    progress.addMessage("only");
    EXPECT_EQ(progress.message(1), "");
    EXPECT_EQ(progress.message(-1), "");
    EXPECT_TRUE(GUIProgressProbe::mutex(progress).try_lock());
    GUIProgressProbe::mutex(progress).unlock();
}

} // namespace
} // namespace kzr
