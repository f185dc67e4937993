/*
 * Checks the error name and unit tables against a documented list, and the UTF-8 to UTF-16
 * conversion they rely on. Names are held as UTF-16 and units as UTF-8. errorNameTable gives the
 * same table for indices 0 to 2, and null for any other index shown here.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "errorlog/ErrorTables.h"
#include "errorlog/NumberText.h"

namespace kzr {
namespace {

// testdata/error_tables.tsv: number, name and unit as the product documents them, UTF-8.
TEST(ErrorTables, MatchTheDocumentedNamesAndUnits) {
    std::ifstream in(KZR_ERRORLOG_TESTDATA "/error_tables.tsv");
    ASSERT_TRUE(in) << "missing golden table";
    const ErrorNameTable &names = *errorNameTable(1);
    const ErrorUnitTable &units = errorUnitTable();
    ASSERT_EQ(names.size(), 54U);
    ASSERT_EQ(units.size(), 54U);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, name, unit;
        std::getline(fields, number, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, unit, '\t');
        // Error numbers start at 1, so error 1 is entry 0.
        const auto at = static_cast<std::size_t>(std::stoi(number) - 1);
        EXPECT_EQ(names[at], utf8ToUtf16(name)) << "error " << number;
        // Units stay UTF-8 and are compared without conversion.
        EXPECT_EQ(units[at], unit) << "error " << number;
        ++rows;
    }
    EXPECT_EQ(rows, 54);
}

TEST(ErrorTables, GermanLettersAreSingleUtf16Units) {
    const ErrorNameTable &names = *errorNameTable(0);
    EXPECT_EQ(names[8], u"\u00DCberlast");
    // Ü is one UTF-16 unit, so the eight-letter word has size 8.
    EXPECT_EQ(names[8].size(), 8U);
    EXPECT_EQ(names[12], u"Nicht unters\u00FCtzte Konfiguration");
    EXPECT_EQ(names[22], u"Vorverst\u00E4rker");
    EXPECT_EQ(names[53], u"Simulierter Fehler");
}

TEST(ErrorTables, DegreeUnitIsUtf8AndBecomesTwoUtf16Units) {
    // Entry 40 is error 41. Its two-byte UTF-8 degree sign becomes one UTF-16 unit.
    const std::string &unit = errorUnitTable()[40];
    EXPECT_EQ(unit, "\xC2\xB0"
                    "C");
    EXPECT_EQ(utf8ToUtf16(unit), u"\u00B0C");
    // Error 54 has no unit.
    EXPECT_EQ(errorUnitTable()[53], "");
}

TEST(ErrorTables, ThreeIndicesGiveTheSameNamesAndOthersNone) {
    ASSERT_NE(errorNameTable(0), nullptr);
    EXPECT_EQ(*errorNameTable(0), *errorNameTable(1));
    EXPECT_EQ(*errorNameTable(2), *errorNameTable(1));
    EXPECT_EQ(errorNameTable(3), nullptr);
    EXPECT_EQ(errorNameTable(-1), nullptr);
}

} // namespace
} // namespace kzr
