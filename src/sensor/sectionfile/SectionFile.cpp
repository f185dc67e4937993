/*
 * Loads a section file and splits it into sections. load resets all state, then readLines fills
 * lines() with a placeholder at index 0 followed by the trimmed file lines. parseSections moves
 * currentLine_ to the first header. It then calls parseSection repeatedly: each call reads body
 * lines until the next header and leaves currentLine_ on that header for the following call. Each
 * finished section has its header number checked against a "SubNumber" key.
 */
#include "sensor/sectionfile/SectionFile.h"

#include "platform/Diagnostics.h"
#include "platform/TextParsing.h"

#include <fstream>
#include <iterator>

namespace kzr {

namespace {

// Lines, keys and values lose their spaces at both ends (0x20 only; tabs and CR stay).
std::string trimSpaces(std::string_view text) {
    return std::string(trimmed(text, " "));
}

} // namespace

bool SectionFile::load(const std::string &fileName) {
    fileName_.clear();
    lines_.clear();
    sections_.clear();
    // findFirstSection increments before testing, so starting at 0 skips the placeholder and
    // begins with the file's first line.
    currentLine_ = 0;
    fileName_ = fileName;
    readLines();
    return parseSections();
}

void SectionFile::readLines() {
    std::ifstream in(fileName_, std::ios::binary);
    // The placeholder goes in before the open check, so an unopenable file leaves one line, and
    // parseSections then returns false.
    lines_.assign(1, std::string{});
    if (!in) {
        Diagnostics::out("Could not open file - '", fileName_, "'");
        return;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (std::string &line : splitLines(text)) {
        lines_.push_back(line.empty() ? std::move(line) : trimSpaces(line));
    }
}

bool SectionFile::findFirstSection() {
    // The line at currentLine_ itself is never tested; only the lines after it are.
    for (++currentLine_; static_cast<std::size_t>(currentLine_) < lines_.size(); ++currentLine_) {
        if (lines_[static_cast<std::size_t>(currentLine_)].starts_with('[')) {
            return true;
        }
    }
    return false;
}

bool SectionFile::parseSections() {
    if (!findFirstSection()) {
        return false;
    }
    while (beforeLastLine()) {
        sections_.push_back(parseSection());
    }
    Diagnostics::out("parsed all sections");
    return true;
}

bool SectionFile::beforeLastLine() const {
    return static_cast<std::size_t>(currentLine_) + 1 < lines_.size();
}

Section SectionFile::parseSection() {
    Section section;
    section.headerLine = currentLine_;
    std::string &header = lines_[static_cast<std::size_t>(currentLine_)];
    // The name is copied before the header is lowercased, so it keeps the header's case and is
    // shorter than 4 characters on a short header.
    section.name = header.substr(1, 4);
    // The header is lowercased in place so that "SUB" or "Sub" is found too; lines() shows it
    // lowercased afterwards.
    for (char &c : header) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }

    // The number runs from after the first "sub" to, not including, the header's last character.
    std::string numberText;
    const std::size_t sub = header.find("sub");
    // For "[abcdsub3]" the size is 10 and "sub" is at 5, so 8 < 9 gives substr(8, 1) = "3". For
    // "[abcdsub]" it gives 8 < 8, so the text stays empty and no check runs.
    if (sub != std::string::npos && sub + 3 < header.size() - 1) {
        numberText = header.substr(sub + 3, header.size() - 1 - (sub + 3));
    }

    bool nextHeader = false;
    // On a header the loop stops without stepping further, so currentLine_ stays on it for the
    // next parseSection.
    while (!nextHeader && beforeLastLine()) {
        ++currentLine_;
        const std::string &line = lines_[static_cast<std::size_t>(currentLine_)];
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            nextHeader = true;
            continue;
        }
        const std::size_t equals = line.find('=');
        // A line without '=' only marks the section invalid; the lines after it are still read.
        if (equals == std::string::npos) {
            section.valid = false;
            continue;
        }
        section.keys.push_back(trimSpaces(std::string_view(line).substr(0, equals)));
        section.values.push_back(trimSpaces(std::string_view(line).substr(equals + 1)));
    }

    if (!numberText.empty()) {
        checkSubNumber(section, numberText);
    }
    return section;
}

void SectionFile::checkSubNumber(Section &section, const std::string &numberText) {
    bool found = false;
    // Every "SubNumber" key is compared, so any one mismatching duplicate makes the section
    // invalid.
    for (std::size_t i = 0; i < section.keys.size(); ++i) {
        if (section.keys[i] != "SubNumber") {
            continue;
        }
        found = true;
        // A number that cannot be read cannot match: the section is not valid.
        const auto expected = parseDecimalPrefix(numberText);
        const auto given = parseDecimalPrefix(section.values[i]);
        if (!expected || !given || *expected != *given) {
            section.valid = false;
        }
    }
    // A header number with no matching key is added as a "SubNumber" entry, and the section stays
    // valid.
    if (!found) {
        section.keys.emplace_back("SubNumber");
        section.values.push_back(numberText);
    }
}

} // namespace kzr
