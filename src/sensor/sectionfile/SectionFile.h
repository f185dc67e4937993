#pragma once

#include "sensor/sectionfile/Section.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzr {

// Reads a text file of bracketed sections ("[ABCDsub3]") with key = value lines and checks
// each section's number against its "SubNumber" key. Diagnostics go to stdout.
class SectionFile {
public:
    SectionFile() = default;

    // Reads and parses the file; false when it holds no section header.
    bool load(const std::string &fileName);
    // Fills lines() from the file: a placeholder at index 0, then the file's lines trimmed.
    void readLines();
    // Moves the current line forward to the next header; false when none is left.
    bool findFirstSection();
    // Builds the sections from the current line on; false when no header is found.
    bool parseSections();

    const std::string &fileName() const noexcept { return fileName_; }
    const std::vector<std::string> &lines() const noexcept { return lines_; }
    std::int32_t currentLine() const noexcept { return currentLine_; }
    const std::vector<Section> &sections() const noexcept { return sections_; }

private:
    // Lines up to the second-to-last index can start a section or hold a body line.
    bool beforeLastLine() const;
    Section parseSection();
    static void checkSubNumber(Section &section, const std::string &numberText);

    std::string fileName_;
    std::vector<std::string> lines_;
    std::int32_t currentLine_ = 1;
    std::vector<Section> sections_;
};

} // namespace kzr
