#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kzr {

// The tool's settings file "config/settings.ini" (working folder), the one place where it is
// read and written: the window's language, the port mapping's [ports] and the access code's
// [device] all go through here.
//
// Values are read with SimpleIni in narrow characters, section and key names compared without
// regard to case, UTF-8 mode, multiple keys and multi-line values off. When a key appears more
// than once, its last line counts, as SimpleIni reads it.
//
// Writing changes the one value and nothing else in the file: every other line, comment and
// section stays byte for byte (SimpleIni's own writer would drop comments at the end of a
// section and every line it cannot parse). A file that exists but cannot be read is never
// written. The file is written with replaceFile (FileWrite.h): replaced only once its new text
// has been written in full, so a failed write leaves the old one, and only where it keeps its
// owner, group and mode.
class SettingsFile {
public:
    static constexpr const char *defaultPath = "config/settings.ini";

    explicit SettingsFile(std::filesystem::path path = defaultPath);

    // Reads the whole file. False when it does not exist or cannot be read; the settings held
    // are then empty.
    bool load();

    // The value of a key in the settings held, or nothing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // Sets the key in the settings held (a new section is written under this name) and writes
    // the file. False when the file was not written: it exists but could not be loaded, it
    // cannot be written (read-only, no folder, an owner or mode that cannot be kept), or its
    // text would not keep every other value (a file with a NUL byte, which SimpleIni reads
    // only up to there). The settings held have the value in every case.
    bool store(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in the section and writes the file; true without writing
    // when there is none. False as for store; the settings held lack the key in every case.
    bool remove(std::string_view section, std::string_view key);

    const std::filesystem::path &path() const { return file; }
    // The text held: the file as loaded, with the values stored since.
    const std::string &text() const { return contents; }

private:
    // Writes the edited text when it reads as SimpleIni's own rendering of the change does.
    bool write(const std::string &edited, const std::string &rendered);

    std::filesystem::path file;
    std::string contents;
    bool loaded = false;
};

} // namespace kzr
