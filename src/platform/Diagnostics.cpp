#include "platform/Diagnostics.h"

#include "platform/PrintableText.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace kzr {

namespace {

struct Sink {
    std::mutex lock;
    Diagnostics::Handler handler; // empty: stdout and stderr
};

// Never destroyed: a line written while the process's statics go away still finds its sink.
Sink &sink() {
    static Sink *const theSink = new Sink;
    return *theSink;
}

std::ostream &streamFor(DiagnosticStream stream) {
    return stream == DiagnosticStream::err ? std::cerr : std::cout;
}

// Calls visit with each line of the text (the line feeds between them left out).
template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        visit(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// The lines as printableText shows each of them, the line feeds between them kept. Most
// lines are plain text already: only where one is not is the text copied into `shown`.
std::string_view printableLines(std::string_view text, std::string &shown) {
    bool plain = true;
    forEachLine(text, [&](std::string_view line) { plain = plain && isPrintableText(line); });
    if (plain)
        return text;
    forEachLine(text, [&](std::string_view line) {
        shown += printableText(line);
        shown += '\n';
    });
    if (text.back() != '\n')
        shown.pop_back();
    return shown;
}

} // namespace

Diagnostics::Handler Diagnostics::setHandler(Handler handler) {
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    return std::exchange(s.handler, std::move(handler));
}

void Diagnostics::write(DiagnosticStream stream, std::string_view text) {
    // One line: a line feed inside it shows as 0x0A like any other control byte.
    std::string shown;
    const std::string_view line = isPrintableText(text) ? text : (shown = printableText(text));
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    if (s.handler) {
        s.handler(stream, line);
        return;
    }
    std::ostream &to = streamFor(stream);
    to.write(line.data(), static_cast<std::streamsize>(line.size()));
    to.put('\n');
    to.flush();
}

void Diagnostics::writeLines(DiagnosticStream stream, std::string_view text) {
    if (text.empty())
        return;
    std::string shown;
    const std::string_view lines = printableLines(text, shown);
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    if (s.handler) {
        forEachLine(lines, [&](std::string_view line) { s.handler(stream, line); });
        return;
    }
    std::ostream &to = streamFor(stream);
    to.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    if (lines.back() != '\n')
        to.put('\n');
    to.flush();
}

} // namespace kzr
