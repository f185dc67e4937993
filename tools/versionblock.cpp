// Writes the executable's version block as a C++ source that puts it into the ELF section
// ".kzrversion" (layout in platform/VersionBlockFormat.h).
//
//   kzr-versionblock --output FILE.cpp --version 1.2.3[.4] [--description TEXT]
//                    [--comments TEXT] [--copyright TEXT] [--translation LLLL:CCCC]...
//                    [--string KEY=VALUE]... [--date YYYY-MM-DD]
//
// FileVersion is the version's numbers (one to four, each 0 to 65535) written "1, 2, 3, 4"
// (missing ones are 0).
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

#include "ToolArguments.h"
#include "ToolRun.h"
#include "VersionBlockWriter.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using kzr::argumentError;

const kzr::ToolSyntax syntax{
    "kzr-versionblock",
    "usage: kzr-versionblock --output FILE.cpp --version N[.N[.N[.N]]] [--description TEXT]\n"
    "                        [--comments TEXT] [--copyright TEXT] [--translation LLLL:CCCC]...\n"
    "                        [--string KEY=VALUE]... [--date YYYY-MM-DD]\n"
    "Writes the executable's version block as a C++ source that puts it into the ELF section\n"
    "\".kzrversion\"; FILE.cpp is rewritten only when its contents change. The version is one to\n"
    "four numbers from 0 to 65535. Comments is the build date, a blank and the --comments text;\n"
    "the date is --date, else the UTC date of SOURCE_DATE_EPOCH (seconds since 1970-01-01 UTC),\n"
    "else today, within the years 1970 to 9999. Each --translation (language and code page in\n"
    "hexadecimal, default 0409:04B0) gets a string table of the same texts. Texts are UTF-8.\n",
    {{"--output", "FILE.cpp"},
     {"--version", "N[.N[.N[.N]]]"},
     {"--description", "TEXT"},
     {"--comments", "TEXT"},
     {"--copyright", "TEXT"},
     {"--date", "YYYY-MM-DD"},
     {"--translation", "LLLL:CCCC", true},
     {"--string", "KEY=VALUE", true}}};

// --translation LLLL:CCCC: a language and a code page, four hexadecimal digits each.
std::pair<std::uint16_t, std::uint16_t> translationOf(const std::string &given) {
    const bool shaped = given.size() == 9 && given.find(':') == 4 &&
                        given.find(':', 5) == std::string::npos &&
                        given.find_first_not_of("0123456789abcdefABCDEF:") == std::string::npos;
    if (!shaped)
        throw argumentError("--translation \"" + given +
                            "\" is not LLLL:CCCC, four hexadecimal digits each");
    const auto word = [&](std::size_t from) {
        return static_cast<std::uint16_t>(std::stoul(given.substr(from, 4), nullptr, 16));
    };
    return {word(0), word(5)};
}

// A text of the block, named by the option it came from when it is no UTF-8.
std::u16string utf16Of(const std::string &option, const std::string &text) {
    try {
        return kzr::strictUtf8ToUtf16(text);
    } catch (const std::invalid_argument &error) {
        throw argumentError(option + " \"" + text + "\": " + error.what());
    }
}

// "1.2.3" -> "1, 2, 3, 0"
std::string fileVersion(const std::string &version) {
    constexpr std::string_view shape =
        "a version is one to four numbers from 0 to 65535 joined by '.'";
    std::vector<std::string> numbers;
    for (std::size_t from = 0;;) {
        const std::size_t dot = version.find('.', from);
        const std::string part = version.substr(from, dot - from);
        if (part.empty())
            throw argumentError("--version \"" + version +
                                "\" has an empty part: " + std::string(shape));
        numbers.push_back(std::to_string(
            kzr::readNumber("--version \"" + version + "\": part", part, {0, 0xFFFF, {}, false})));
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    if (numbers.size() > 4)
        throw argumentError("--version \"" + version +
                            "\" has more than four parts: " + std::string(shape));
    numbers.resize(4, "0");
    return numbers[0] + ", " + numbers[1] + ", " + numbers[2] + ", " + numbers[3];
}

// The dates a build may carry: the 4-digit years from 1970 on.
constexpr std::uint64_t firstYear = 1970;
constexpr std::uint64_t lastYear = 9999;
constexpr std::string_view yearsWording = "the years 1970 to 9999";
// 10000-01-01 00:00:00 UTC, the first second after the last year, counted from 1970-01-01.
constexpr std::uint64_t epochEnd = 253402300800;

bool isLeapYear(std::uint64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// --date as given, when it is a real calendar day YYYY-MM-DD within the years.
std::string checkedDate(const std::string &given) {
    // A year of more than four digits is read as well, to be refused as outside the years.
    const std::size_t yearDigits = given.size() >= 6 ? given.size() - 6 : 0;
    bool shaped = yearDigits == 4 || (yearDigits > 4 && given.front() != '0');
    for (std::size_t i = 0; shaped && i < given.size(); ++i)
        shaped = (i == yearDigits || i == yearDigits + 3) ? given[i] == '-'
                                                          : given[i] >= '0' && given[i] <= '9';
    if (!shaped)
        throw argumentError("--date \"" + given + "\" is not a date YYYY-MM-DD");
    const std::uint64_t year = yearDigits > 4 ? lastYear + 1 : std::stoul(given.substr(0, 4));
    if (year < firstYear || year > lastYear)
        throw argumentError("--date \"" + given + "\" lies outside " + std::string(yearsWording));
    const int month = std::stoi(given.substr(yearDigits + 1, 2));
    const int day = std::stoi(given.substr(yearDigits + 4, 2));
    constexpr int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 ||
        day > daysIn[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0))
        throw argumentError("--date \"" + given + "\" is not a date YYYY-MM-DD");
    return given;
}

// SOURCE_DATE_EPOCH as a time, when it is a whole number of seconds within the years.
std::time_t epochSeconds(const std::string &text) {
    return static_cast<std::time_t>(
        kzr::readNumber("SOURCE_DATE_EPOCH", text, {0, epochEnd - 1, yearsWording, false}));
}

std::string buildDate(const std::optional<std::string> &given) {
    if (given)
        return checkedDate(*given);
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
    kzr::writeOutputFile(path, text, {});
}

int run(const kzr::ToolArguments &arguments) {
    arguments.positional({});
    const std::optional<std::string> output = arguments.value("--output");
    const std::optional<std::string> version = arguments.value("--version");
    if (!output)
        throw argumentError("--output is missing");
    if (output->empty())
        throw argumentError("--output is empty");
    if (!version)
        throw argumentError("--version is missing");

    const std::u16string comments =
        utf16Of("--comments", arguments.value("--comments").value_or(""));
    std::vector<std::pair<std::u16string, std::u16string>> strings = {
        {u"FileDescription",
         utf16Of("--description", arguments.value("--description").value_or(""))},
        {u"FileVersion", utf16Of("--version", fileVersion(*version))},
        {u"Comments", utf16Of("--date", buildDate(arguments.value("--date"))) +
                          (comments.empty() ? u"" : u" ") + comments},
        {u"LegalCopyright", utf16Of("--copyright", arguments.value("--copyright").value_or(""))},
    };
    for (const std::string &given : arguments.values("--string")) {
        const std::u16string text = utf16Of("--string", given);
        const std::size_t equals = text.find(u'=');
        if (equals == std::u16string::npos || equals == 0)
            throw argumentError("--string \"" + given + "\" is not KEY=VALUE");
        strings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }

    kzr::VersionBlockContents contents;
    for (const std::string &given : arguments.values("--translation"))
        contents.translations.push_back(translationOf(given));
    if (contents.translations.empty())
        contents.translations.emplace_back(0x0409, 0x04B0);
    for (const auto &[language, codePage] : contents.translations)
        contents.tables.push_back({language, codePage, strings});
    std::vector<std::byte> block;
    try {
        block = kzr::writeVersionBlock(contents);
    } catch (const std::length_error &) {
        throw argumentError("the texts of --description, --comments, --copyright and --string are "
                            "too long for a version block (65534 UTF-16 units each, 1 MiB in all)");
    }
    writeIfChanged(*output, source(block));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return kzr::runTool(syntax, argc, argv, run);
}
