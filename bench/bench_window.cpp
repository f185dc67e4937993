// Responsiveness of the main window while its workers run, against the simulated bus paced at
// 38400 baud: a 10 ms timer on the GUI thread shows how late the window gets to its events.
//
//   bench_window [benchmark flags]
//
// Counters (milliseconds):
//   max_delay_ms   the largest lateness of a 10 ms tick during the operation; the goal is below
//                  50 ms for everything that runs on workers (port scan, node scan, update)
//   late_ticks     ticks later than 50 ms
//   blocking_ms    the operations that run on the GUI thread by design, timed whole:
//                  identification (with the wait for the scan's last request), node-ID change,
//                  error-log read (per shipped layout); for the update, the longest gap between
//                  two ticks during which a reboot ran (the pause after it does not block)
#include <benchmark/benchmark.h>

#include "SimWindow.h"
#include "link/ProtocolDriver.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using kzr::test::SimWindow;
using kzr::windowdriver::WindowDriver;
using Clock = std::chrono::steady_clock;

constexpr auto tick = std::chrono::milliseconds(10);
constexpr double lateLimitMs = 50.0;
// The tool's own receive pass; present sensors answer well within it on a paced line.
constexpr std::int32_t toolReceivePassMs = 100;
// A node scan over 254 node IDs on the paced line, and a list's close-up handler.
constexpr int scanWaitMs = 120000;
constexpr int closeWaitMs = 60000;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A 10 ms timer on the GUI thread; keeps every gap between its ticks.
class DelayProbe {
public:
    struct Gap {
        Clock::time_point from, to;
        double lateMs() const {
            return msBetween(from, to) - std::chrono::duration<double, std::milli>(tick).count();
        }
    };

    DelayProbe() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(tick);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            gaps.push_back({last, now});
            last = now;
        });
    }
    void start() {
        gaps.clear();
        last = Clock::now();
        timer.start();
    }
    void stop() { timer.stop(); }

    // The largest lateness among the gaps that the filter keeps.
    double maxLateMs(const std::function<bool(const Gap &)> &keep = {}) const {
        double worst = 0;
        for (const Gap &gap : gaps)
            if (!keep || keep(gap))
                worst = std::max(worst, gap.lateMs());
        return worst;
    }
    int lateTicks(const std::function<bool(const Gap &)> &keep = {}) const {
        return static_cast<int>(std::count_if(gaps.begin(), gaps.end(), [&](const Gap &gap) {
            return (!keep || keep(gap)) && gap.lateMs() > lateLimitMs;
        }));
    }

    std::vector<Gap> gaps;

private:
    QTimer timer;
    Clock::time_point last;
};

// The demonstration bus, paced like the real line.
const std::string demoBus = R"(
[bus]
baud = 38400

[sensor]
node = 3
uid = 0x04101000
firmware = 1.4.2.0
serial = 210345
item = 4012001
accesscode = 0x4B5A5201
bootloader = KZRBL01
errorlog = kzrprog.ini

[sensor]
node = 17
uid = 0x06101001
firmware = 2.0.1.7
serial = 220871
item = 6012002
accesscode = 0x4B5A5201
serialnumaddr = 512
itemnumaddr = 516
deviceidaddr = 520
bootloader = KZRBL01
errorlog = kzrprog.ini
errorlogscheme = 1

[sensor]
node = 42
uid = 0x06101002
firmware = 3.1.0.2
serial = 230016
item = 6012010
accesscode = 0x4B5A5201
serialnumaddr = 768
itemnumaddr = 772
deviceidaddr = 776
bootloader = KZRBL01
errorlog = kzrprog.ini
)";

// Every shipped sensor type at nodes 1 to 11, each with a used log in its layout.
const char *const shippedUids[] = {"0x04101000", "0x04101001", "0x04101002", "0x04101003",
                                   "0x04101004", "0x04101005", "0x04101006", "0x04101007",
                                   "0x06101000", "0x06101001", "0x06101002"};

std::string everyLayoutBus() {
    std::string text = "[bus]\nbaud = 38400\n";
    int node = 1;
    for (const char *uid : shippedUids) {
        const std::string id = uid;
        const bool family2 = id == "0x06101000" || id == "0x06101001";
        const bool family3 = id == "0x06101002";
        text += "\n[sensor]\nnode = " + std::to_string(node++) + "\nuid = " + id +
                "\nserial = 1000\nitem = 2000\naccesscode = 0x4B5A5201\nerrorlog = kzrprog.ini\n";
        if (family2)
            text +=
                "serialnumaddr = 512\nitemnumaddr = 516\ndeviceidaddr = 520\nerrorlogscheme = 1\n";
        if (family3)
            text += "serialnumaddr = 768\nitemnumaddr = 772\ndeviceidaddr = 776\n";
    }
    return text;
}

bool choosePort(SimWindow &sim) {
    return !sim.driver().choosePort(QStringLiteral("COM%1").arg(SimWindow::comPort));
}

bool identify(SimWindow &sim, int node) {
    return !sim.driver().identify(QString::number(node), scanWaitMs);
}

void BM_PortScan(benchmark::State &state) {
    SimWindow sim(demoBus);
    kzr::readTimeoutMs = toolReceivePassMs;
    DelayProbe probe;
    double worst = 0;
    int late = 0;
    for (auto _ : state) {
        probe.start();
        sim.portList()->showPopup(); // the scan runs before the list opens
        probe.stop();
        worst = std::max(worst, probe.maxLateMs());
        late += probe.lateTicks();
        if (WindowDriver::closeList(*sim.portList(), QString(), closeWaitMs))
            state.SkipWithError("the port list did not close");
    }
    state.counters["max_delay_ms"] = worst;
    state.counters["late_ticks"] = late;
}

void BM_NodeScanAndIdentification(benchmark::State &state) {
    SimWindow sim(demoBus);
    kzr::readTimeoutMs = toolReceivePassMs;
    if (!choosePort(sim)) {
        state.SkipWithError("no port");
        return;
    }
    DelayProbe probe;
    double worst = 0, identification = 0;
    int late = 0;
    for (auto _ : state) {
        kzr::DropDownCombo *nodes = sim.nodeList();
        probe.start();
        nodes->showPopup();
        // Nodes 3, 17 and 42, with the absent nodes between them.
        const bool found = WindowDriver::waitFor(
            [&] {
                return WindowDriver::choosableItems(*nodes) == QStringList{"3", "17", "42"};
            },
            scanWaitMs);
        probe.stop();
        worst = std::max(worst, probe.maxLateMs());
        late += probe.lateTicks();
        const Clock::time_point start = Clock::now();
        if (!found || WindowDriver::closeList(*nodes, QStringLiteral("17"), closeWaitMs)) {
            state.SkipWithError("the scan did not list the demonstration nodes");
            return;
        }
        identification = std::max(identification, msBetween(start, Clock::now()));
    }
    state.counters["max_delay_ms"] = worst;
    state.counters["late_ticks"] = late;
    state.counters["blocking_ms"] = identification;
}

void BM_NodeIdChange(benchmark::State &state) {
    SimWindow sim(demoBus);
    kzr::readTimeoutMs = toolReceivePassMs;
    double change = 0;
    int node = 42;
    for (auto _ : state) {
        if ((node == 42 && !choosePort(sim)) || !identify(sim, node)) {
            state.SkipWithError("no sensor");
            return;
        }
        const int next = node == 42 ? 43 : 42;
        sim.control<QLineEdit>("NewNodeIdInput")->setText(QString::number(next));
        const Clock::time_point start = Clock::now();
        sim.control<QPushButton>("ChangeNodeIdBtn")->click();
        change = std::max(change, msBetween(start, Clock::now()));
        node = next;
    }
    state.counters["blocking_ms"] = change;
}

void BM_FirmwareUpdate(benchmark::State &state) {
    SimWindow sim(demoBus);
    kzr::readTimeoutMs = toolReceivePassMs;
    auto *output = sim.control<QPlainTextEdit>("FWUpdateOutput");
    std::vector<Clock::time_point> reboots; // when each reboot line came
    QObject::connect(output, &QPlainTextEdit::textChanged, [&] {
        const QString last = output->document()->lastBlock().text();
        if (last == QStringLiteral("Successfully rebooted") ||
            last == QStringLiteral("Failed to reboot!"))
            reboots.push_back(Clock::now());
    });
    DelayProbe probe;
    double worst = 0, reboot = 0;
    int late = 0;
    bool portChosen = false;
    for (auto _ : state) {
        if ((!portChosen && !(portChosen = choosePort(sim))) || !identify(sim, 3)) {
            state.SkipWithError("no sensor");
            return;
        }
        WindowDriver &driver = sim.driver();
        if (driver.openBundle(kzr::test::buildDir() + QStringLiteral("/demo/kzr-demo.qfu")) ||
            driver.chooseMethod(QStringLiteral("Application update"))) {
            state.SkipWithError("no method");
            return;
        }
        reboots.clear();
        probe.start();
        sim.control<QPushButton>("FWUpdateBtn")->click(); // returns when the update has ended
        probe.stop();
        if (!output->toPlainText().contains(QStringLiteral("Successfully rebooted")))
            state.SkipWithError(
                qPrintable(QStringLiteral("the update failed:\n") + output->toPlainText()));
        // A gap during which a reboot line came belongs to the reboot.
        const auto duringReboot = [&](const DelayProbe::Gap &gap) {
            return std::any_of(reboots.begin(), reboots.end(), [&](Clock::time_point at) {
                return gap.from <= at && at <= gap.to;
            });
        };
        worst =
            std::max(worst, probe.maxLateMs([&](const auto &gap) { return !duringReboot(gap); }));
        late += probe.lateTicks([&](const auto &gap) { return !duringReboot(gap); });
        for (const DelayProbe::Gap &gap : probe.gaps)
            if (duringReboot(gap))
                reboot = std::max(reboot, msBetween(gap.from, gap.to));
    }
    state.counters["max_delay_ms"] = worst;
    state.counters["late_ticks"] = late;
    state.counters["blocking_ms"] = reboot; // the longest tick gap that held a reboot
}

void BM_ErrorLogRead(benchmark::State &state) {
    const auto index = static_cast<std::size_t>(state.range(0));
    state.SetLabel(shippedUids[index]);
    SimWindow sim(everyLayoutBus());
    kzr::readTimeoutMs = toolReceivePassMs;
    if (!choosePort(sim) || !identify(sim, static_cast<int>(index) + 1)) {
        state.SkipWithError("no sensor");
        return;
    }
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    double blocking = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        read->click();
        blocking = std::max(blocking, msBetween(start, Clock::now()));
        rows = sim.errorRows().size();
    }
    if (rows == 0 || !sim.messages.isEmpty())
        state.SkipWithError(qPrintable(QStringLiteral("no rows: ") + sim.messages.join(' ')));
    state.counters["blocking_ms"] = blocking;
    state.counters["rows"] = static_cast<double>(rows);
}

} // namespace

BENCHMARK(BM_PortScan)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeScanAndIdentification)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeIdChange)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirmwareUpdate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorLogRead)->DenseRange(0, 10)->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
