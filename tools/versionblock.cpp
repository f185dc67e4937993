// Writes the executable's version block as a C++ source that puts it into the ELF section
// ".kzrversion" (layout in platform/VersionBlockFormat.h).
//
//   kzr-versionblock --output FILE.cpp --version 1.2.3[.4] --description TEXT
//                    --comments TEXT --copyright TEXT [--translation LLLL:CCCC]...
//                    [--string KEY=VALUE]... [--date YYYY-MM-DD]
//
// FileVersion is the version's four numbers written "1, 2, 3, 4" (missing ones are 0).
// Comments is the build date, a blank and the comments text. The date is --date, else the
// UTC date of SOURCE_DATE_EPOCH when that is set (reproducible builds), else today's local
// date. Every translation gets a string table with the same texts; without --translation
// the block has one, US English in UTF-16 (0409:04B0). Texts are UTF-8.
//
// The file is rewritten only when its contents change, so that running this on every build
// rebuilds the executable only when a text or the date has changed.

#include "VersionBlockWriter.h"
#include "platform/FileWrite.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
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

std::string buildDate(const std::string &given) {
    if (!given.empty())
        return given;
    std::tm parts{};
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        const std::time_t seconds = static_cast<std::time_t>(std::stoll(epoch));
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
    if (const kzr::FileWriteResult written = kzr::replaceFile(path, std::string_view(text));
        !written)
        throw std::runtime_error("cannot write " + path + ": " + written.error.message());
}

} // namespace

int main(int argc, char **argv) {
    try {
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
    } catch (const std::exception &error) {
        std::cerr << "kzr-versionblock: " << error.what() << "\n";
        return 1;
    }
}
