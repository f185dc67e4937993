/*
 * Reads a command line against a ToolSyntax, and reads numbers from argument text. The constructor
 * sorts arguments into options, kept in command-line order as name and value pairs, and
 * positionals. positional checks the positionals against a list of names only when called. Every
 * refusal is thrown through argumentError and names the option, name or text it concerns.
 */
#include "ToolArguments.h"

#include "ToolRun.h"

#include <algorithm>
#include <charconv>

namespace kzr {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

ToolArguments::ToolArguments(const ToolSyntax &syntax, const std::vector<std::string> &arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // Only a "--" prefix marks an option, so "-x" and "-5" stay positional.
        if (!argument.starts_with("--")) {
            positional_.push_back(argument);
            continue;
        }
        // Reading stops here, and later arguments are never examined, so no fault after --help is
        // raised.
        if (argument == "--help") {
            help = true;
            return;
        }
        const auto option =
            std::find_if(syntax.options.begin(), syntax.options.end(),
                         [&](const ToolSyntax::Option &known) { return known.name == argument; });
        if (option == syntax.options.end())
            throw argumentError("unknown option " + argument);
        // given sees only the options read so far, so the second occurrence is the one refused.
        if (!option->repeatable && given(argument))
            throw argumentError(argument + " is given more than once");
        if (option->valueName.empty()) {
            options_.emplace_back(argument, std::string());
        } else if (i + 1 < arguments.size()) {
            options_.emplace_back(argument, arguments[++i]);
        } else {
            throw argumentError(argument + " needs a value " + std::string(option->valueName));
        }
    }
}

bool ToolArguments::given(std::string_view option) const {
    return std::any_of(options_.begin(), options_.end(),
                       [&](const auto &entry) { return entry.first == option; });
}

// The first occurrence wins. A flag without a value yields "" rather than nothing, so it still
// differs from an absent option.
std::optional<std::string> ToolArguments::value(std::string_view option) const {
    for (const auto &[name, text] : options_)
        if (name == option)
            return text;
    return std::nullopt;
}

std::vector<std::string> ToolArguments::values(std::string_view option) const {
    std::vector<std::string> texts;
    for (const auto &[name, text] : options_)
        if (name == option)
            texts.push_back(text);
    return texts;
}

const std::vector<std::string> &
ToolArguments::positional(std::initializer_list<std::string_view> names) const {
    const std::vector<std::string_view> expected(names);
    const bool lastRepeats = !expected.empty() && expected.back().ends_with("...");
    const auto nameOf = [&](std::size_t index) {
        // Indexes past the list map to the last name, with "..." stripped, so extra or empty
        // trailing arguments are named by the repeating slot; one argument for {BUNDLE, IMAGE...}
        // gives "IMAGE is missing".
        std::string_view name = expected.at(std::min(index, expected.size() - 1));
        if (name.ends_with("..."))
            name.remove_suffix(3);
        return std::string(name);
    };
    if (positional_.size() < expected.size())
        throw argumentError(nameOf(positional_.size()) + " is missing");
    // Extras are allowed only behind a name ending in "...".
    if (positional_.size() > expected.size() && !lastRepeats)
        throw argumentError(
            "unexpected argument " + quoted(positional_[expected.size()]) +
            (expected.empty() ? std::string() : " after " + nameOf(expected.size())));
    // Every argument, repeated ones included, must be nonempty.
    for (std::size_t i = 0; i < positional_.size(); ++i)
        if (positional_[i].empty())
            throw argumentError(nameOf(i) + " is empty");
    return positional_;
}

std::uint64_t readNumber(std::string_view what, std::string_view text, const NumberRange &range) {
    const auto refused = [&](const std::string &problem) {
        return argumentError(std::string(what) + " " + quoted(text) + " " + problem);
    };
    std::string_view digits = text;
    // The sign comes off first so "-0x0" still finds its 0x prefix.
    const char sign = digits.starts_with('+') || digits.starts_with('-') ? digits.front() : '\0';
    if (sign != '\0')
        digits.remove_prefix(1);
    int base = 10;
    if (range.hexadecimal && (digits.starts_with("0x") || digits.starts_with("0X"))) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty() ||
        digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string_view::npos)
        throw refused(range.hexadecimal
                          ? "is not a number: decimal digits, or 0x and hexadecimal digits"
                          : "is not a number: decimal digits");
    // A lone "0" passes, and hexadecimal digits may keep leading zeros.
    if (base == 10 && digits.size() > 1 && digits.front() == '0')
        throw refused("has a leading 0: a decimal number is written without one (octal is not "
                      "read)");
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // On overflow from_chars leaves value at 0, so tooLarge keeps an overlong negative from
    // passing as "-0".
    const bool tooLarge = error == std::errc::result_out_of_range;
    if (sign == '+' || (sign == '-' && !tooLarge && value == 0))
        throw refused("has a sign: a number here is written without one");
    // Any '-' that gets this far carries a nonzero or overflowing value and is refused as out of
    // range; wording, when set, replaces the numeric bounds.
    if (tooLarge || sign == '-' || value < range.min || value > range.max)
        throw refused("lies outside " +
                      (range.wording.empty()
                           ? std::to_string(range.min) + " to " + std::to_string(range.max)
                           : std::string(range.wording)));
    return value;
}

} // namespace kzr
