#include "progress/GUIProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kzr {

struct GUIProgressProbe {
    static std::timed_mutex &mutex(GUIProgress &p) { return p.mutex; }
};

namespace {

std::atomic<int> pumpCalls{0};
void countingPump() {
    ++pumpCalls;
}

// The window's polling loop, without the 100 ms pause: at most one new line per pass,
// until the worker is done and every counted line was taken.
std::vector<std::string> readAll(GUIProgress &progress) {
    std::vector<std::string> shown;
    int next = 0;
    while (progress.running || next < progress.messageCount()) {
        if (next < progress.messageCount())
            shown.push_back(progress.message(next++));
        else
            std::this_thread::yield();
    }
    return shown;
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

TEST(GUIProgress, AccessGivesUpAfter100msWhileTheMutexIsHeld) {
    GUIProgress::setMessagePump(countingPump);
    GUIProgress progress;
    progress.addMessage("kept");
    progress.setProgress(42);
    pumpCalls = 0;

    std::timed_mutex &mutex = GUIProgressProbe::mutex(progress);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard lock(mutex);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held)
        std::this_thread::yield();

    auto start = std::chrono::steady_clock::now();
    progress.addMessage("dropped");
    progress.setProgress(77);
    EXPECT_EQ(progress.messageCount(), 0);
    EXPECT_EQ(progress.progress(), 0);
    EXPECT_EQ(progress.message(0), "");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(5 * 100)); // each of the five gave its 100 ms
    EXPECT_EQ(pumpCalls, 1);                               // the pump runs even after a time-out

    release = true;
    holder.join();
    GUIProgress::setMessagePump(nullptr);

    EXPECT_EQ(progress.messageCount(), 1);
    EXPECT_EQ(progress.message(0), "kept");
    EXPECT_EQ(progress.progress(), 42);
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
