#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace kzr {

// The stream a diagnostic line goes to when no handler takes it.
enum class DiagnosticStream { out, err };

// The one place every layer writes its diagnostic lines to. Without a handler a line goes to
// stdout or stderr as a line of its own and is flushed at once, so that lines from both streams
// keep their order in one log; a handler takes the lines instead (a test reads them, a window
// could show them). Lines from several threads arrive whole, one after the other.
// Every line is text: a byte that is not printable (a status byte read from the line, a NUL, a
// line feed inside a line) arrives as its hexadecimal value, as printableText shows it
// (platform/PrintableText.h), so no line can break a terminal, a log or grep.
class Diagnostics {
public:
    // Gets each line without its line end. It runs under the sink's lock: it must not write
    // diagnostics itself, and should be quick.
    using Handler = std::function<void(DiagnosticStream stream, std::string_view line)>;

    // Sets the handler; an empty one brings back stdout and stderr. Returns the handler set
    // before, so that a caller can put it back.
    static Handler setHandler(Handler handler);

    // One line, made of the parts as a stream's << writes them.
    template <typename... Parts> static void out(const Parts &...parts) {
        write(DiagnosticStream::out, lineOf(parts...));
    }
    template <typename... Parts> static void err(const Parts &...parts) {
        write(DiagnosticStream::err, lineOf(parts...));
    }

    static void write(DiagnosticStream stream, std::string_view line);

    // Many lines at once, each ended by '\n' (a text that does not end so ends with its last
    // line): the default writes them in one piece, a handler gets them one by one. For callers
    // that write millions of lines.
    static void writeLines(DiagnosticStream stream, std::string_view lines);

private:
    template <typename... Parts> static std::string lineOf(const Parts &...parts) {
        if constexpr (sizeof...(Parts) == 1 &&
                      (std::is_convertible_v<const Parts &, std::string_view> && ...)) {
            return std::string(std::string_view(parts...));
        } else {
            std::ostringstream line;
            (line << ... << parts);
            return std::move(line).str();
        }
    }
};

} // namespace kzr
