#include "platform/SettingsFile.h"

#include "platform/Diagnostics.h"
#include "platform/FileRead.h"
#include "platform/TextParsing.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kzr {

namespace {

// SimpleIni in the modes every reader of the tool's files uses.
class Ini {
public:
    explicit Ini(const std::string &text) : ini(false, false, false) {
        ini.LoadData(text.data(), text.size());
    }
    std::optional<std::string> value(std::string_view section, std::string_view key) const {
        const char *found =
            ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
        if (found == nullptr)
            return std::nullopt;
        return std::string(found);
    }
    // Every value, as "section" NUL "key" NUL "value", names lower-cased, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> all;
        CSimpleIniA::TNamesDepend sections;
        ini.GetAllSections(sections);
        for (const auto &section : sections) {
            CSimpleIniA::TNamesDepend keys;
            ini.GetAllKeys(section.pItem, keys);
            for (const auto &key : keys)
                all.push_back(lower(section.pItem) + '\0' + lower(key.pItem) + '\0' +
                              ini.GetValue(section.pItem, key.pItem, ""));
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    static std::string lower(std::string_view text) {
        std::string out(text);
        for (char &c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }

private:
    CSimpleIniA ini;
};

bool sameName(std::string_view a, std::string_view b) {
    return Ini::lower(a) == Ini::lower(b);
}

bool isComment(std::string_view line) {
    line = trimmed(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// The section a header line opens ("[ name ]"; anything after the bracket is ignored).
std::optional<std::string_view> sectionOf(std::string_view line) {
    line = trimmed(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trimmed(line.substr(1, close - 1));
}

// Where the value of a "key = value" line for this key starts; nothing for any other line.
std::optional<std::size_t> valueStart(std::string_view line, std::string_view key) {
    if (isComment(line) || sectionOf(line))
        return std::nullopt;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || !sameName(trimmed(line.substr(0, equals)), key))
        return std::nullopt;
    std::size_t start = equals + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    return start;
}

struct Line {
    std::size_t begin; // offset of its first byte
    std::size_t end;   // offset of its line feed, or of the end of the text
};

std::vector<Line> linesOf(const std::string &text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto feed = text.find('\n', begin);
        const std::size_t end = feed == std::string::npos ? text.size() : feed;
        lines.push_back({begin, end});
        begin = end + 1;
    }
    return lines;
}

// The text with the key's last line in the section set to the value; without one, the line is
// added after the section's first header, or in a new section at the end.
std::string withValue(const std::string &text, std::string_view section, std::string_view key,
                      std::string_view value) {
    const auto lines = linesOf(text);
    const bool crlf = !lines.empty() && lines.front().end > lines.front().begin &&
                      text[lines.front().end - 1] == '\r';
    const std::string lineEnd = crlf ? "\r\n" : "\n";

    bool inSection = section.empty(); // keys before the first header belong to ""
    std::optional<std::size_t> firstHeaderEnd;
    std::optional<std::pair<std::size_t, std::size_t>> lastValue; // from, to
    for (const Line &line : lines) {
        const std::string_view content(text.data() + line.begin, line.end - line.begin);
        if (const auto name = sectionOf(content)) {
            inSection = sameName(*name, section);
            if (inSection && !firstHeaderEnd)
                firstHeaderEnd = line.end;
        } else if (inSection) {
            if (const auto start = valueStart(content, key)) {
                const std::size_t from = line.begin + *start;
                std::size_t to = line.end;
                if (to > from && text[to - 1] == '\r')
                    --to;
                lastValue = {from, to};
            }
        }
    }

    std::string out = text;
    const std::string entry = std::string(key) + " = " + std::string(value);
    if (lastValue) {
        out.replace(lastValue->first, lastValue->second - lastValue->first, value);
    } else if (firstHeaderEnd) {
        if (*firstHeaderEnd == out.size())
            out += lineEnd + entry + lineEnd;
        else
            out.insert(*firstHeaderEnd + 1, entry + lineEnd);
    } else {
        if (!out.empty() && out.back() != '\n')
            out += lineEnd;
        if (!out.empty())
            out += lineEnd;
        out += "[" + std::string(section) + "]" + lineEnd + entry + lineEnd;
    }
    return out;
}

// Writes the text beside the file and then puts it in the file's place, so the old file stays
// whole until the new one is; the file's permissions carry over, and a symbolic link keeps
// pointing where it did.
bool replaceFile(const std::filesystem::path &path, const std::string &text) {
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        target = std::filesystem::weakly_canonical(target, ec);
        if (ec)
            return false;
    }
    const auto status = std::filesystem::status(target, ec);
    const bool exists = std::filesystem::exists(status);
    // Read-only: left as it is, also for a user whom the system would let write anyway.
    constexpr auto writeBits = std::filesystem::perms::owner_write |
                               std::filesystem::perms::group_write |
                               std::filesystem::perms::others_write;
    if (exists && (!std::filesystem::is_regular_file(status) ||
                   (status.permissions() & writeBits) == std::filesystem::perms::none ||
                   ::access(target.c_str(), W_OK) != 0))
        return false;
    if (!exists &&
        ::access(target.parent_path().empty() ? "." : target.parent_path().c_str(), W_OK) != 0)
        return false;

    std::random_device random;
    const std::filesystem::path temporary =
        target.string() + ".new-" + std::to_string(random()) + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    if (exists)
        std::filesystem::permissions(temporary, status.permissions(), ec);
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

SettingsFile::SettingsFile(std::filesystem::path path) : file(std::move(path)) {}

bool SettingsFile::load() {
    auto text = readFileText(file);
    loaded = text.has_value();
    contents = text ? std::move(*text) : std::string();
    return loaded;
}

std::optional<std::string> SettingsFile::value(std::string_view section,
                                               std::string_view key) const {
    return Ini(contents).value(section, key);
}

bool SettingsFile::store(std::string_view section, std::string_view key, std::string_view value) {
    const std::string edited = withValue(contents, section, key, value);

    // The edited text must read as SimpleIni reads the old one with just this value set.
    CSimpleIniA check(false, false, false);
    check.LoadData(contents.data(), contents.size());
    check.SetValue(std::string(section).c_str(), std::string(key).c_str(),
                   std::string(value).c_str());
    std::string rendered;
    check.Save(rendered);
    const bool faithful = Ini(edited).entries() == Ini(rendered).entries();

    if (!faithful) {
        // The settings held take the value as SimpleIni holds it; the file stays as it is.
        contents = rendered;
        Diagnostics::out("settings not written: ", file.string(),
                         " holds text that would not read back the same");
        return false;
    }
    contents = edited;

    std::error_code ec;
    if (!loaded && std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        Diagnostics::out("settings not written: ", file.string(), " cannot be read");
        return false;
    }
    if (!replaceFile(file, contents)) {
        Diagnostics::out("settings not written: ", file.string());
        return false;
    }
    loaded = true;
    return true;
}

} // namespace kzr
