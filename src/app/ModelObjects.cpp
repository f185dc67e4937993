/*
 * Defines the model's process-wide objects and plain values, and builds and tears them down with a
 * ModelObjects scope. The constructor refuses a second scope, zeroes the plain values, stores the
 * timing and builds each object in a fixed order. The destructor and a failed build both go
 * through destroyAll.
 */
#include "app/ModelObjects.h"

#include "app/SensorFamilies.h"

namespace kzr {

ProcessObject<SensorAccess> sensorAccess;
ProcessObject<SensorIdentity> sensorIdentity;
ProcessObject<FirmwareBundle> firmwareBundle;
ProcessObject<std::string> bundlePath;
ProcessObject<ErrorLog> errorLog;
ProcessObject<LogLayout> logLayout;
ProcessObject<std::vector<std::uint8_t>> rawLogBytes;
ProcessObject<std::vector<std::string>> uidListFamily1;
ProcessObject<std::vector<std::string>> uidListFamily2;
ProcessObject<std::vector<std::string>> uidListFamily3;

std::atomic<bool> portOpen{false};
std::uint8_t sensorFamily = 0;
std::uint32_t logVirtAddr = 0;
std::uint32_t logPageSize = 0;
std::uint32_t logPageCount = 0;
std::uint32_t logList = 0;
ModelTiming modelTiming;

namespace {

// Runs in the reverse of the constructor's build order, so later objects go before the ones built
// earlier.
void destroyAll() noexcept {
    uidListFamily3.destroy();
    uidListFamily2.destroy();
    uidListFamily1.destroy();
    rawLogBytes.destroy();
    logLayout.destroy();
    errorLog.destroy();
    bundlePath.destroy();
    firmwareBundle.destroy();
    sensorIdentity.destroy();
    sensorAccess.destroy();
}

void resetPlainValues() noexcept {
    portOpen = false;
    sensorFamily = 0;
    logVirtAddr = 0;
    logPageSize = 0;
    logPageCount = 0;
    logList = 0;
}

} // namespace

ModelObjects::ModelObjects() : ModelObjects(ModelTiming{}) {}

ModelObjects::ModelObjects(const ModelTiming &timing) {
    // sensorAccess is built first, so its presence marks a live scope; a second scope throws
    // before changing anything.
    if (sensorAccess.built())
        throw std::logic_error("the model's objects exist already");
    // Zeroed before building, so each scope (each test case) starts from zero.
    resetPlainValues();
    modelTiming = timing;
    try {
        sensorAccess.build(timing.access);
        sensorIdentity.build();
        firmwareBundle.build();
        bundlePath.build();
        errorLog.build(1, true); // name table 1, disabled errors filtered out
        logLayout.build();
        rawLogBytes.build();
        uidListFamily1.build(family1Uids.begin(), family1Uids.end());
        uidListFamily2.build(family2Uids.begin(), family2Uids.end());
        uidListFamily3.build(family3Uids.begin(), family3Uids.end());
    } catch (...) {
        // A throwing build leaves no half-made model: all objects are destroyed and the exception
        // passes on, so a later scope can build again.
        destroyAll();
        throw;
    }
}

ModelObjects::~ModelObjects() {
    destroyAll();
}

} // namespace kzr
