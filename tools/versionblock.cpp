// Writes the executable's version block as a C++ source that puts it into the ELF section
// ".kzrversion" (layout in platform/VersionBlockFormat.h).
//
//   kzr-versionblock --output FILE.cpp --version 1.2.3[.4] --description TEXT
//                    --comments TEXT --copyright TEXT [--translation LLLL:CCCC]...
//                    [--string KEY=VALUE]... [--date YYYY-MM-DD]
//
// FileVersion is the version's four numbers written "1, 2, 3, 4" (missing ones are 0).
// Comments is the build date, a blank and the comments text. The date is --date, else the
// UTC date of SOURCE_DATE_EPOCH when that is set (reproducible builds; whole seconds since
// 1970-01-01 UTC), else today's local date; a date outside the years 1970 to 9999 is refused.
// Every translation gets a string table with the same texts; without --translation the block
// has one, US English in UTF-16 (0409:04B0). Texts are UTF-8.
//
// The file is rewritten only when its contents change, so that running this on every build
// rebuilds the executable only when a text or the date has changed. A bad argument or
// SOURCE_DATE_EPOCH, or a file that cannot be written, ends it with one line on stderr and a
// nonzero exit; FILE.cpp is then left as it was.

#include "ToolRun.h"
#include "VersionBlockWriter.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string output;
    std::string version;
    std::string description;
    std::string comments;
    std::string copyright;
    std::string date;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    std::vector<std::pair<std::string, std::string>> strings;
};

std::uint16_t hexWord(const std::string &text) {
    if (text.size() != 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("a translation is LLLL:CCCC in hexadecimal: " + text);
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

Options parse(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument("missing value after " + flag);
        const std::string value = argv[++i];
        if (flag == "--output") {
            options.output = value;
        } else if (flag == "--version") {
            options.version = value;
        } else if (flag == "--description") {
            options.description = value;
        } else if (flag == "--comments") {
            options.comments = value;
        } else if (flag == "--copyright") {
            options.copyright = value;
        } else if (flag == "--date") {
            options.date = value;
        } else if (flag == "--translation") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos)
                throw std::invalid_argument("a translation is LLLL:CCCC: " + value);
            options.translations.emplace_back(hexWord(value.substr(0, colon)),
                                              hexWord(value.substr(colon + 1)));
        } else if (flag == "--string") {
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                throw std::invalid_argument("a string is KEY=VALUE: " + value);
            options.strings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            throw std::invalid_argument("unknown option " + flag);
        }
    }
    if (options.output.empty() || options.version.empty())
        throw std::invalid_argument("--output and --version are required");
    if (options.translations.empty())
        options.translations.emplace_back(0x0409, 0x04B0);
    return options;
}

// "1.2.3" -> "1, 2, 3, 0"
std::string fileVersion(const std::string &version) {
    std::vector<std::string> numbers;
    std::stringstream parts(version);
    for (std::string part; std::getline(parts, part, '.');) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("a version is up to four numbers joined by '.': " +
                                        version);
        numbers.push_back(part);
    }
    if (numbers.empty() || numbers.size() > 4)
        throw std::invalid_argument("a version is up to four numbers joined by '.': " + version);
    numbers.resize(4, "0");
    return numbers[0] + ", " + numbers[1] + ", " + numbers[2] + ", " + numbers[3];
}

// The dates a build may carry: the 4-digit years from 1970 on.
constexpr int firstYear = 1970;
constexpr int lastYear = 9999;
// 10000-01-01 00:00:00 UTC, the first second after the last year, counted from 1970-01-01.
constexpr std::int64_t epochEnd = 253402300800;

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// --date as given, when it is a real calendar day YYYY-MM-DD within the years.
std::string checkedDate(const std::string &given) {
    bool shaped = given.size() == 10;
    for (std::size_t i = 0; shaped && i < given.size(); ++i)
        shaped = (i == 4 || i == 7) ? given[i] == '-' : given[i] >= '0' && given[i] <= '9';
    const auto number = [&](std::size_t from, std::size_t digits) {
        return shaped ? std::stoi(given.substr(from, digits)) : 0;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    constexpr int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!shaped || month < 1 || month > 12 || day < 1 ||
        day > daysIn[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0))
        throw kzr::ToolError("--date is not a date YYYY-MM-DD: " + given,
                             kzr::ToolError::badArgument);
    if (year < firstYear || year > lastYear)
        throw kzr::ToolError("--date " + given + " lies outside the years " +
                                 std::to_string(firstYear) + " to " + std::to_string(lastYear),
                             kzr::ToolError::badArgument);
    return given;
}

// SOURCE_DATE_EPOCH as a time, when it is a whole number of seconds within the years.
std::time_t epochSeconds(const std::string &text) {
    std::int64_t seconds = 0;
    const kzr::NumberText read = kzr::parseWholeNumber(text, seconds);
    if (read == kzr::NumberText::notANumber)
        throw kzr::ToolError("SOURCE_DATE_EPOCH is not a number of seconds: " + text,
                             kzr::ToolError::badArgument);
    if (read == kzr::NumberText::outOfRange || seconds < 0 || seconds >= epochEnd)
        throw kzr::ToolError("SOURCE_DATE_EPOCH " + text + " lies outside the years " +
                                 std::to_string(firstYear) + " to " + std::to_string(lastYear),
                             kzr::ToolError::badArgument);
    return static_cast<std::time_t>(seconds);
}

std::string buildDate(const std::string &given) {
    if (!given.empty())
        return checkedDate(given);
    std::tm parts{};
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        const std::time_t seconds = epochSeconds(epoch);
        gmtime_r(&seconds, &parts);
    } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &parts);
    }
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

std::string source(const std::vector<std::byte> &block) {
    std::ostringstream out;
    out << "// Generated by kzr-versionblock; do not edit.\n"
           "// The executable's version block, in an ELF section of its own.\n\n"
           "namespace {\n\n"
           "alignas(4) const unsigned char versionBlock["
        << block.size() << "]\n    __attribute__((section(\".kzrversion\"), used)) = {";
    for (std::size_t i = 0; i < block.size(); ++i) {
        out << (i % 12 == 0 ? "\n    " : " ") << std::to_integer<unsigned>(block[i]) << ",";
    }
    out << "\n};\n\n} // namespace\n";
    return out.str();
}

void writeIfChanged(const std::string &path, const std::string &text) {
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream old;
        old << in.rdbuf();
        if (in && old.str() == text)
            return;
    }
    kzr::writeOutputFile(path, text);
}

} // namespace

int main(int argc, char **argv) {
    return kzr::runTool("kzr-versionblock", [&] {
        const Options options = parse(argc, argv);
        std::vector<std::pair<std::u16string, std::u16string>> strings = {
            {u"FileDescription", kzr::strictUtf8ToUtf16(options.description)},
            {u"FileVersion", kzr::strictUtf8ToUtf16(fileVersion(options.version))},
            {u"Comments",
             kzr::strictUtf8ToUtf16(buildDate(options.date) +
                                    (options.comments.empty() ? "" : " ") + options.comments)},
            {u"LegalCopyright", kzr::strictUtf8ToUtf16(options.copyright)},
        };
        for (const auto &[key, value] : options.strings)
            strings.emplace_back(kzr::strictUtf8ToUtf16(key), kzr::strictUtf8ToUtf16(value));

        kzr::VersionBlockContents contents;
        contents.translations = options.translations;
        for (const auto &[language, codePage] : options.translations)
            contents.tables.push_back({language, codePage, strings});
        writeIfChanged(options.output, source(kzr::writeVersionBlock(contents)));
        return 0;
    });
}
