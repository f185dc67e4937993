#include "platform/Diagnostics.h"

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

} // namespace

Diagnostics::Handler Diagnostics::setHandler(Handler handler) {
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    return std::exchange(s.handler, std::move(handler));
}

void Diagnostics::write(DiagnosticStream stream, std::string_view line) {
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

void Diagnostics::writeLines(DiagnosticStream stream, std::string_view lines) {
    if (lines.empty())
        return;
    Sink &s = sink();
    const std::lock_guard<std::mutex> held(s.lock);
    if (s.handler) {
        while (!lines.empty()) {
            const std::size_t end = lines.find('\n');
            s.handler(stream, lines.substr(0, end));
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        }
        return;
    }
    std::ostream &to = streamFor(stream);
    to.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    if (lines.back() != '\n')
        to.put('\n');
    to.flush();
}

} // namespace kzr
