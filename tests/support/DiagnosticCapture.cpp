/*
 * Installs a handler that stores each diagnostic line under a mutex, and hands the previous
 * handler back on destruction; take splits the stored lines by stream.
 */
#include "DiagnosticCapture.h"

#include <utility>

namespace kzr::test {

DiagnosticCapture::DiagnosticCapture()
    : previous(Diagnostics::setHandler([this](DiagnosticStream stream, std::string_view line) {
          const std::lock_guard<std::mutex> held(lock);
          lines.push_back({stream, std::string(line)});
      })) {}

DiagnosticCapture::~DiagnosticCapture() {
    Diagnostics::setHandler(std::move(previous));
}

std::string DiagnosticCapture::take(DiagnosticStream stream) {
    const std::lock_guard<std::mutex> held(lock);
    std::string text;
    std::vector<Line> others;
    // Lines of other streams move to a new vector and keep their order.
    for (Line &line : lines) {
        if (line.stream == stream)
            text.append(line.text).push_back('\n');
        else
            others.push_back(std::move(line));
    }
    lines = std::move(others);
    return text;
}

std::size_t firstUnprintableByte(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b != '\n' && (b < 0x20 || b > 0x7E))
            return i;
    }
    return std::string_view::npos;
}

} // namespace kzr::test
