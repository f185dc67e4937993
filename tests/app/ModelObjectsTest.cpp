/*
 * Checks the global model objects and the sensor helpers. A ModelObjects scope builds every
 * object, allows only one live scope, and resets the plain globals. uidText and familyOfUid are
 * checked on sample values. SensorIdentity's clear and clearReadings are checked for which texts
 * and which access-code outcome they reset.
 */
#include "app/ModelObjects.h"
#include "app/SensorOperations.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kzr {
namespace {

TEST(ModelObjects, AScopeBuildsTheObjectsFreshAndItsEndDestroysThem) {
    EXPECT_FALSE(sensorAccess.built());
    // Outside a scope an object is unbuilt, and using it throws logic_error.
    EXPECT_THROW(sensorIdentity->clear(), std::logic_error);
    {
        ModelObjects scope;
        EXPECT_TRUE(sensorAccess.built() && sensorIdentity.built() && firmwareBundle.built() &&
                    bundlePath.built() && errorLog.built() && logLayout.built() &&
                    rawLogBytes.built() && uidListFamily3.built());
        EXPECT_EQ(uidListFamily1->size(), 8u);
        EXPECT_EQ(*uidListFamily2, (std::vector<std::string>{"0x06101000", "0x06101001"}));
        EXPECT_EQ(sensorAccess->port(), -1);
        // A second scope while one is alive throws.
        EXPECT_THROW(ModelObjects second, std::logic_error);
        // Non-default values, so that the next scope is seen to reset them.
        sensorFamily = 2;
        portOpen = true;
        logVirtAddr = 0x1000;
    }
    EXPECT_FALSE(sensorAccess.built());
    EXPECT_FALSE(uidListFamily1.built());
    ModelObjects again;
    EXPECT_EQ(sensorFamily, 0);
    EXPECT_FALSE(portOpen);
    EXPECT_EQ(logVirtAddr, 0u);
}

TEST(SensorFamily, UidTextAndFamilyOfEachList) {
    // "0x" followed by eight lowercase hex digits, zero-padded.
    EXPECT_EQ(uidText(1), "0x00000001");
    EXPECT_EQ(uidText(0xABCDEF), "0x00abcdef");
    EXPECT_EQ(uidText(0xFFFFFFFF), "0xffffffff");

    // A scope is built first so that the UID lists exist.
    ModelObjects scope;
    // Only exact list entries match; an uppercase "X", seven digits, an unlisted UID or an empty
    // text give family 0.
    const std::pair<const char *, int> rows[] = {
        {"0x06101002", 3}, {"0x04101007", 1}, {"0x06101001", 2}, {"0x04101000", 1},
        {"0x06101003", 0}, {"0X06101002", 0}, {"0x0610100", 0},  {"", 0}};
    for (const auto &[uid, family] : rows)
        EXPECT_EQ(familyOfUid(uid), family) << uid;
}

TEST(SensorIdentity, ClearEmptiesAllFiveTexts) {
    SensorIdentity identity{"3", "0x04101000", "1.2.3.4", "42", "7", AccessCodeOutcome::Accepted};
    // Besides the texts, clear sets the access-code outcome back to NotSent.
    identity.clear();
    EXPECT_EQ(identity.nodeId + identity.uid + identity.firmwareVersion + identity.itemNumber +
                  identity.serialNumber,
              "");
    EXPECT_EQ(identity.accessCode, AccessCodeOutcome::NotSent) << "no sensor, nothing unlocked";
    // A second clear on an empty identity leaves it empty.
    identity.clear();
    EXPECT_TRUE(identity.nodeId.empty());
}

// Another sensor's identification starts from a locked sensor: an unlock of the one before
// never stands for it.
TEST(SensorIdentity, ClearReadingsKeepsOnlyTheNodeId) {
    SensorIdentity identity{"3", "0x04101000", "1.2.3.4", "42", "7", AccessCodeOutcome::Accepted};
    identity.clearReadings();
    EXPECT_EQ(identity.nodeId, "3");
    EXPECT_EQ(identity.uid + identity.firmwareVersion + identity.itemNumber + identity.serialNumber,
              "");
    EXPECT_EQ(identity.accessCode, AccessCodeOutcome::NotSent);
}

} // namespace
} // namespace kzr
