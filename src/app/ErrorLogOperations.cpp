#include "app/ErrorLogOperations.h"

#include "app/ModelObjects.h"
#include "app/SensorDescription.h"
#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"
#include "platform/Diagnostics.h"
#include "platform/FileWrite.h"
#include "sensor/device/DescribedAddress.h"

#include <charconv>
#include <optional>

namespace kzr {

namespace {

bool loadDescription(SensorDescription &description) {
    if (description.load())
        return true;
    Diagnostics::out(SensorDescription::defaultPath, " cannot be read");
    return false;
}

// The base-10 conversion to unsigned 32 bits of an item or serial number text; nothing for an
// empty text, a text that is no number or one beyond 32 bits.
std::optional<std::uint32_t> parseUnsigned32(const std::string &text) {
    std::uint32_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

std::string findClosestUi() {
    SensorDescription description;
    if (!loadDescription(description))
        return {};
    return description.closestSection(sensorIdentity->uid);
}

int loadLogLayout() {
    SensorDescription description;
    if (!loadDescription(description))
        return errorLogConfigMissing;
    const SensorIdentity &identity = *sensorIdentity;
    const std::string section = description.closestSection(identity.uid);
    Diagnostics::out("closest ui: ", section);
    if (section.empty()) {
        Diagnostics::out(SensorDescription::defaultPath, " has no section for ", identity.uid);
        return errorLogSensorNotDescribed;
    }
    LogDescription log;
    if (const std::string problem = description.readLog(section, log); !problem.empty()) {
        Diagnostics::out(SensorDescription::defaultPath, ": ", problem);
        return errorLogDescriptionDamaged;
    }
    // The block read and the layout hold the page size in 16 bits and the count in 8.
    if (log.pageSize > 0xFFFF || log.pageCount > 0xFF) {
        Diagnostics::out(SensorDescription::defaultPath, ": section ", section,
                         " has a page size above FFFF or a page count above FF");
        return errorLogDescriptionDamaged;
    }
    // The whole log must lie where memory requests reach; past 0xFFFF they would read the start
    // of memory instead.
    if (const DescribedAddress area =
            DescribedAddress::of(log.virtAddr, std::uint64_t{log.pageSize} * log.pageCount);
        !area) {
        Diagnostics::out(SensorDescription::defaultPath, ": section ", section,
                         ": the error log from virtaddr: ", area.reason());
        return errorLogDescriptionDamaged;
    }
    const std::optional<std::uint32_t> item = parseUnsigned32(identity.itemNumber);
    const std::optional<std::uint32_t> serial = parseUnsigned32(identity.serialNumber);
    if (!item || !serial) {
        Diagnostics::out("item number \"", identity.itemNumber, "\" or serial number \"",
                         identity.serialNumber, "\" is no number");
        return errorLogSensorNotIdentified;
    }

    logVirtAddr = log.virtAddr;
    logPageSize = log.pageSize;
    logPageCount = log.pageCount;
    logList = log.list;

    LogLayout &layout = *logLayout;
    layout = log.layout(sensorFamily);
    layout.uid = identity.uid;
    layout.firmwareVersion = identity.firmwareVersion;
    layout.itemNumber = *item;
    layout.serialNumber = *serial;
    return errorLogOk;
}

std::vector<ErrorLogRecord> readErrorLog(int *status) {
    int result = currentNodeId() ? loadLogLayout() : errorLogSensorNotIdentified;
    if (status != nullptr)
        *status = result;
    if (result != errorLogOk)
        return {};

    std::vector<std::uint8_t> memory = sensorAccess->readMemoryBlock(
        sensorIdentity->nodeId, logVirtAddr, logLayout->errorStruct,
        static_cast<std::uint16_t>(logPageSize), static_cast<std::uint8_t>(logPageCount));
    // Only the whole log memory, as the sensor handed it over, is dumped, decoded and kept.
    if (accessStatus != KZRPROG_ERROR_OK ||
        memory.size() != std::size_t{logPageSize} * logPageCount) {
        Diagnostics::out("error log of node ", sensorIdentity->nodeId,
                         " not read: ", ProtocolDriver::errorName(accessStatus));
        if (status != nullptr)
            *status = errorLogReadFailed;
        return {};
    }
    *rawLogBytes = std::move(memory);
    // A dump that cannot be written is not reported; the read goes on.
    (void)replaceFile(rawLogDumpPath, *rawLogBytes);

    errorLog->buildImage(*logLayout, *rawLogBytes);
    return errorLog->decode();
}

std::vector<ErrorLogRecord> loadErrorLogFile(const std::string &path, int *status) {
    int result = errorLogOk;
    std::vector<ErrorLogRecord> records = errorLog->loadFile(path, result);
    if (status != nullptr)
        *status = result;
    return records;
}

bool saveErrorLog(const std::string &path) {
    return errorLog->saveFile(path) == 1;
}

} // namespace kzr
