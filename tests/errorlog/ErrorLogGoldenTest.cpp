// The rows of varied raw logs, every entry pattern and display format, compared byte for byte
// with testdata/varied_records.tsv. The file was written by the decoder as it formatted numbers
// through a text stream; any change to the walk, the values or the texts shows here.

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "DiagnosticCapture.h"
#include "VariedLog.h"
#include "errorlog/ErrorLog.h"

namespace kzr {
namespace {

std::string utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00U);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// One line per row: time, number, code, name, value text, the value's bits, kind, decimals.
std::string rowLine(const ErrorLogRecord &row) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "%08x", std::bit_cast<std::uint32_t>(row.value));
    std::ostringstream line;
    line << row.time << '\t' << row.number << '\t' << row.code << '\t' << utf8(row.name()) << '\t'
         << utf8(row.valueText()) << '\t' << bits << '\t' << row.displayKind << '\t' << row.decimals
         << '\n';
    return line.str();
}

// Every pattern with eight layouts each, the filter on for odd seeds; a heading per log names it
// and counts its diagnostic lines.
std::string decodeVariedLogs() {
    std::string out;
    for (const char *pattern : {"EEEETTVV", "EEEEVVVV", "ETTVVXXX", "EVVVVXXX", "ETTVVDXX"}) {
        for (std::uint32_t seed = 0; seed < 8; ++seed) {
            test::VariedLog varied(pattern, static_cast<std::uint16_t>(50 + 7 * seed), 8, seed,
                                   false);
            const bool filter = seed % 2 == 1;
            ErrorLog log(1, filter);
            log.buildImage(varied.layout, varied.rawLog(true));
            test::DiagnosticCapture captured;
            const auto rows = log.decode();
            const std::string diagnostics = captured.takeOut();

            const std::string line = std::string(pattern) + "\n";
            std::size_t lines = 0;
            for (std::size_t at = 0; at < diagnostics.size(); at += line.size()) {
                EXPECT_EQ(diagnostics.substr(at, line.size()), line)
                    << "diagnostics hold one pattern line per error";
                ++lines;
            }
            out += "# " + std::string(pattern) + " seed " + std::to_string(seed) + " filter " +
                   std::to_string(filter) + " diagnostics " + std::to_string(lines) + "\n";
            for (const auto &row : rows)
                out += rowLine(row);
        }
    }
    return out;
}

TEST(ErrorLogGolden, VariedLogsDecodeToTheStoredRows) {
    const std::filesystem::path golden =
        std::filesystem::path(KZR_ERRORLOG_TESTDATA) / "varied_records.tsv";
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const std::string actual = decodeVariedLogs();
    if (actual == expected)
        return;

    // Name the first row that differs, and leave the whole text beside the test for a diff.
    std::istringstream a(actual);
    std::istringstream e(expected);
    std::string heading;
    std::string lineA;
    std::string lineE;
    while (std::getline(e, lineE)) {
        if (!std::getline(a, lineA)) {
            lineA = "(no more rows)";
        }
        if (lineE.rfind("# ", 0) == 0)
            heading = lineE;
        if (lineA != lineE)
            break;
    }
    std::ofstream("varied_records.actual.tsv", std::ios::binary) << actual;
    ADD_FAILURE() << "rows differ in " << heading << "\n  expected: " << lineE
                  << "\n  actual:   " << lineA
                  << "\n(all rows: varied_records.actual.tsv in the test's build folder)";
}

} // namespace
} // namespace kzr
