/*
 * Checks that makeBundle and FirmwareBundle agree. A bundle with two HEX images and one method is
 * written into a temporary folder and then opened with the reader. Its method list, image
 * descriptors and image bytes are compared with what went in. The application's HEX text is also
 * parsed into a MemoryImage to check the address range it covers.
 */
#include "BundleMaker.h"
#include "TempDir.h"

#include "sensor/bundle/FirmwareBundle.h"
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kzr {
namespace {

// What the maker writes, the tool's reader opens: methods, descriptors and the HEX bytes.
TEST(BundleMaker, WritesAScrambledBundleThatTheReaderOpens) {
    const test::TempDir dir;
    const std::filesystem::path path = dir.file("bundle.qfu");
    const std::string hex = demoHexText(1000, 7);
    ASSERT_TRUE(makeBundle(path.string(),
                           {{"app.hex", hex, "2.1.0.0", "KZRBL01", "04101000,06101002", "app"},
                            {"boot.hex", demoHexText(16), "1.0.0.0", "KZRBL01", "04101000", ""}},
                           {{"full", {"app.hex", "boot.hex"}}}));

    FirmwareBundle reader;
    EXPECT_EQ(reader.open(path.string()), supportedBundleVersion);
    ASSERT_TRUE(reader.readTextMembers());
    // The calls run in this order; the checks below read the reader's results from bundleTexts and
    // bundleImages.
    reader.readImages();
    ASSERT_EQ(bundleTexts.size(), 1u);
    EXPECT_EQ(bundleTexts[0].name, "full");
    EXPECT_EQ(bundleTexts[0].lines, (std::vector<std::string>{"app.hex", "boot.hex"}));
    ASSERT_EQ(bundleImages.size(), 2u);
    const BundleImage &app = bundleImages[0];
    EXPECT_EQ(app.name, "app.hex");
    EXPECT_EQ(app.type, "hex");
    EXPECT_EQ(app.version, "2.1.0.0");
    EXPECT_EQ(app.device, "KZRBL01");
    EXPECT_EQ(app.ui, "04101000,06101002");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(app.data()), app.size()), hex);

    MemoryImage image;
    // With offset 0, the 1000 data bytes from address 0 make 999 the end address the image
    // reports.
    IntelHex parsed(hex.c_str(), hex.size(), &image, 0);
    EXPECT_EQ(image.startAddress(), 0u);
    EXPECT_EQ(image.endAddress(), 999u);
}

} // namespace
} // namespace kzr
