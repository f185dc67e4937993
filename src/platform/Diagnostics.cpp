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

// Hands one line, as printableText shows it, to the handler or to its stream (not flushed).
// The caller holds the sink's lock.
void emitLocked(Sink &s, DiagnosticStream stream, std::string_view text) {
    std::string shown;
    const std::string_view line = isPrintableText(text) ? text : (shown = printableText(text));
    if (s.handler) {
        s.handler(stream, line);
        return;
    }
    std::ostream &to = streamFor(stream);
    to.write(line.data(), static_cast<std::streamsize>(line.size()));
    to.put('\n');
}

// Every line of the text (split at its line feeds) is printable as it stands.
bool linesPrintable(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (!isPrintableText(text.substr(0, end)))
            return false;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return true;
}

} // namespace

Diagnostics::Handler Diagnostics::setHandler(Handler handler) {
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    return std::exchange(s.handler, std::move(handler));
}

void Diagnostics::write(DiagnosticStream stream, std::string_view line) {
    // One line: a line feed inside it shows as 0x0A like any other control byte.
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    emitLocked(s, stream, line);
    if (!s.handler)
        streamFor(stream).flush();
}

void Diagnostics::writeLines(DiagnosticStream stream, std::string_view lines) {
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    if (!s.handler && !lines.empty() && linesPrintable(lines)) {
        // The usual case, in one piece: a log decode writes millions of lines.
        std::ostream &to = streamFor(stream);
        to.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        if (lines.back() != '\n')
            to.put('\n');
        to.flush();
        return;
    }
    for (std::string_view rest = lines; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        emitLocked(s, stream, rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (!s.handler)
        streamFor(stream).flush();
}

} // namespace kzr
