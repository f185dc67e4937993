#pragma once

#include "platform/Diagnostics.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kzr::test {

// Takes the diagnostic lines in place of stdout and stderr while the object lives, from every
// thread, and puts the handler before it back at the end.
class DiagnosticCapture {
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture &) = delete;
    DiagnosticCapture &operator=(const DiagnosticCapture &) = delete;

    // The lines of one stream taken so far, as the stream would show them (each ended by '\n'),
    // and forgotten, so that the next call gives only what came after.
    std::string takeOut() { return take(DiagnosticStream::out); }
    std::string takeErr() { return take(DiagnosticStream::err); }

private:
    struct Line {
        DiagnosticStream stream;
        std::string text;
    };

    std::string take(DiagnosticStream stream);

    std::mutex lock;
    std::vector<Line> lines;
    Diagnostics::Handler previous;
};

// Where the printed text holds a byte other than printable ASCII and the line feed (a control
// byte, or a byte of no character), as an offset; npos when there is none.
std::size_t firstUnprintableByte(std::string_view text);

} // namespace kzr::test
