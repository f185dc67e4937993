#include "platform/SettingsFile.h"

#include "platform/Diagnostics.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"
#include "platform/TextParsing.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <system_error>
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

// The text without any line of the key in the section (in each part of a section that is
// split); empty when there is none.
std::optional<std::string> withoutKey(const std::string &text, std::string_view section,
                                      std::string_view key) {
    std::string out;
    bool removed = false;
    bool inSection = section.empty();
    for (const Line &line : linesOf(text)) {
        const std::string_view content(text.data() + line.begin, line.end - line.begin);
        if (const auto name = sectionOf(content))
            inSection = sameName(*name, section);
        else if (inSection && valueStart(content, key)) {
            removed = true;
            continue;
        }
        out.append(text, line.begin, std::min(line.end + 1, text.size()) - line.begin);
    }
    if (!removed)
        return std::nullopt;
    return out;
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
    // The edited text must read as SimpleIni reads the old one with just this value set.
    CSimpleIniA check(false, false, false);
    check.LoadData(contents.data(), contents.size());
    check.SetValue(std::string(section).c_str(), std::string(key).c_str(),
                   std::string(value).c_str());
    std::string rendered;
    check.Save(rendered);
    return write(withValue(contents, section, key, value), rendered);
}

bool SettingsFile::remove(std::string_view section, std::string_view key) {
    const std::optional<std::string> edited = withoutKey(contents, section, key);
    if (!edited)
        return true; // nothing to remove, nothing to write
    CSimpleIniA check(false, false, false);
    check.LoadData(contents.data(), contents.size());
    check.Delete(std::string(section).c_str(), std::string(key).c_str());
    std::string rendered;
    check.Save(rendered);
    return write(*edited, rendered);
}

bool SettingsFile::write(const std::string &edited, const std::string &rendered) {
    const bool faithful = Ini(edited).entries() == Ini(rendered).entries();

    if (!faithful) {
        // The settings held take the change as SimpleIni holds it; the file stays as it is.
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
    if (const FileWriteResult written = replaceFile(file, std::string_view(contents)); !written) {
        Diagnostics::out("settings not written: ", file.string(), ": ", written.error.message());
        return false;
    }
    loaded = true;
    return true;
}

} // namespace kzr
