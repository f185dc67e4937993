#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzr {

// What a tool's command line may hold. An argument that begins with "--" is an option; every
// other one is positional (a file whose name begins with "--" is given as "./--name").
struct ToolSyntax {
    struct Option {
        std::string_view name;      // "--method"
        std::string_view valueName; // "NAME": it takes the next argument as it stands; "": a switch
        bool repeatable = false;    // may be given more than once; any other option at most once
    };
    std::string_view tool;       // "kzr-makebundle"
    std::string_view usage;      // what --help prints on standard output, lines with their ends
    std::vector<Option> options; // besides --help, which every tool takes
};

// A tool's command line read by its syntax, the one way every tool reads its arguments. Each
// fault is a ToolError with the exit code badArgument whose line names the option or argument.
class ToolArguments {
public:
    ToolArguments(const ToolSyntax &syntax, const std::vector<std::string> &arguments);

    // --help came before any fault; the tool then only prints its usage.
    bool helpAsked() const { return help; }
    bool given(std::string_view option) const;
    // The value of an option that may be given once, or nothing.
    std::optional<std::string> value(std::string_view option) const;
    // Every value of a repeatable option, in order.
    std::vector<std::string> values(std::string_view option) const;
    // The options given, in order: the switches with an empty value.
    const std::vector<std::pair<std::string, std::string>> &options() const { return options_; }

    // The positional arguments, one for each name; a last name ending in "..." takes one or
    // more ("IMAGE.hex..."). A missing, surplus or empty one is refused by its name.
    const std::vector<std::string> &positional(std::initializer_list<std::string_view> names) const;

private:
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> positional_;
    bool help = false;
};

// How a whole number on the command line must read, and the range it must lie in.
struct NumberRange {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    // The range as a refusal names it ("the years 1970 to 9999"); empty: "<min> to <max>".
    std::string_view wording = {};
    // 0x (or 0X) and hexadecimal digits besides decimal digits.
    bool hexadecimal = true;
};

// The number a command-line text (or an environment variable) gives: decimal digits without a
// leading 0 (so no one's octal is read as decimal), or 0x and hexadecimal digits; no blank, no
// sign, nothing else. Any other text, and a number outside the range (a '-' before a number
// other than 0 puts it below), is a ToolError (badArgument) naming `what` and the text.
std::uint64_t readNumber(std::string_view what, std::string_view text, const NumberRange &range);

} // namespace kzr
