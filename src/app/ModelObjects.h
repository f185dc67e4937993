#pragma once

#include "app/ProcessObject.h"
#include "app/SensorIdentity.h"
#include "errorlog/ErrorLog.h"
#include "errorlog/LogLayout.h"
#include "sensor/bundle/FirmwareBundle.h"
#include "sensor/device/SensorAccess.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kzr {

// The application model's process-wide objects, reached by name from its operations and from
// the window. They exist while a ModelObjects scope does.
extern ProcessObject<SensorAccess> sensorAccess;
extern ProcessObject<SensorIdentity> sensorIdentity;
extern ProcessObject<FirmwareBundle> firmwareBundle;
extern ProcessObject<std::string> bundlePath; // the last bundle that opened
extern ProcessObject<ErrorLog> errorLog;
extern ProcessObject<LogLayout> logLayout;
extern ProcessObject<std::vector<std::uint8_t>> rawLogBytes; // log memory of the last read
extern ProcessObject<std::vector<std::string>> uidListFamily1;
extern ProcessObject<std::vector<std::string>> uidListFamily2;
extern ProcessObject<std::vector<std::string>> uidListFamily3;

// The waits of the sensor protocol and of the update sequence. The defaults are the tool's; a
// test that does not test a time builds the model with shorter ones.
struct ModelTiming {
    SensorAccess::Timing access;
    std::chrono::milliseconds updateFailurePause{1000}; // after a bootloader that does not fit
    std::chrono::milliseconds updateLeavePause{1000};   // after leaving programming mode
};

// Plain values, zero at start. portOpen is read by the node-scan worker.
extern std::atomic<bool> portOpen;
extern std::uint8_t sensorFamily; // 0 none, else the number of the UID list that names the sensor
extern std::uint32_t logVirtAddr;
extern std::uint32_t logPageSize;
extern std::uint32_t logPageCount;
extern std::uint32_t logList;
extern ModelTiming modelTiming; // as the scope was built with

// Builds the model's objects in their start-up order: sensorAccess (which creates the driver and
// loads the flash description), sensorIdentity, firmwareBundle, bundlePath, errorLog, logLayout,
// rawLogBytes and the three UID lists; destroys them in the reverse order. The plain values
// start at zero with each scope.
//
// The program makes one scope after its class library has started and before its main window;
// a test makes one per case, which gives every case fresh objects in the same order. Only one
// scope may exist at a time. The driver below sensorAccess is not part of the scope: it lives
// until the process ends, with whatever port it has open.
class ModelObjects {
public:
    ModelObjects();
    explicit ModelObjects(const ModelTiming &timing);
    ~ModelObjects();
    ModelObjects(const ModelObjects &) = delete;
    ModelObjects &operator=(const ModelObjects &) = delete;
};

} // namespace kzr
