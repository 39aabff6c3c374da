// SPDX-License-Identifier: GPL-3.0-or-later
#include "OptionScan.h"

#include <cctype>
#include <limits>
#include <ostream>

#include "ExitCodes.h"
#include "ProjectInfo.h"

#ifndef VANTRELL_VERSION
// Used only when the build defines no version.
#define VANTRELL_VERSION "0.0.0.0"
#endif

namespace vantrell {

namespace {

// ASCII digits only, independent of the locale, unlike std::isdigit.
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Linear search; the first spec with the name wins, and name comes without its two dashes.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& spec : specs)
        if (name == spec.longName) return &spec;
    return nullptr;
}

// A shortName of 0 means the option has no short form, so it can never match.
const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
    for (const OptionSpec& spec : specs)
        if (spec.shortName != 0 && name == spec.shortName) return &spec;
    return nullptr;
}

}  // namespace

// Plain decimal digits only: no sign, space or empty text. bTooLarge separates overflow from bad
// text. The test value > (max - digit) / 10 is true exactly when value * 10 + digit would pass the
// uint64 maximum, so "18446744073709551616" sets bTooLarge.
std::optional<std::uint64_t> ParseCount(std::string_view text, bool& bTooLarge) {
    bTooLarge = false;
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (!IsDigit(ch)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            bTooLarge = true;
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Seconds with an optional fraction, in milliseconds: "1.5" gives 1500, ".25" gives 250, "2."
// gives 2000. Digits past the fourth decimal are ignored.
std::optional<std::uint32_t> ParseSeconds(std::string_view text, bool& bTooLarge) {
    bTooLarge = false;
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    auto allDigits = [](std::string_view part) {
        for (const char ch : part)
            if (!IsDigit(ch)) return false;
        return true;
    };
    // Rejects "", ".", signs, spaces and a second dot, since the dot lands in the fraction and
    // fails the digit test.
    if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction)) return std::nullopt;

    // About 49.7 days; checking after each whole digit keeps ms far from uint64 overflow.
    constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t ms = 0;
    for (const char ch : whole) {
        ms = ms * 10 + static_cast<std::uint64_t>(ch - '0') * 1000;
        if (ms > kMaxMs) {
            bTooLarge = true;
            return std::nullopt;
        }
    }
    // Scale 100, 10, 1 weights tenths, hundredths and thousandths.
    std::uint64_t scale = 100;
    for (std::size_t i = 0; i < fraction.size() && i < 4; ++i) {
        const auto digit = static_cast<std::uint64_t>(fraction[i] - '0');
        if (i < 3) {
            ms += digit * scale;
            scale /= 10;
        } else if (digit >= 5) {
            // "0.0005" gives 1 ms and "0.0004" gives 0.
            ++ms;  // the fourth decimal rounds to the nearest millisecond
        }
    }
    // The fraction or the rounding can still cross the limit: "4294967.2955" passes the whole part
    // yet ends one above.
    if (ms > kMaxMs) {
        bTooLarge = true;
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(ms);
}

// Returns kExitUsage so that callers can return its result directly.
int UsageError(std::ostream& err, const char* program, const std::string& strWhy) {
    err << program << ": " << strWhy << '\n' << "Try '" << program << " --help' for more information.\n";
    return kExitUsage;
}

// Walks args in order and gathers non-options into operands, keeping their order. The first
// non-zero handler result, or a usage error, ends the scan and is returned.
int ScanOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, const char* program,
                std::ostream& err, const OptionHandler& handler, std::vector<std::string>& operands) {
    bool bOptionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and anything not starting with '-' is an operand; after "--" every argument
        // is.
        if (bOptionsEnded || arg.size() < 2 || arg.front() != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnded = true;
            continue;
        }

        int nResult = 0;
        if (arg[1] == '-') {
            // "--name" or "--name=value"; a value may also follow as the next argument.
            const std::size_t eq = arg.find('=');
            // The name keeps its dashes for messages: "--rate=5" gives "--rate" and "5". "--rate="
            // gives an empty value, which still counts as a value.
            const std::string name = arg.substr(0, eq);
            const OptionSpec* spec = FindLong(specs, name.substr(2));
            if (spec == nullptr) return UsageError(err, program, "unknown option '" + name + "'");
            std::optional<std::string> value;
            if (eq != std::string::npos) value = arg.substr(eq + 1);
            if (!spec->bTakesValue && value) return UsageError(err, program, "option '" + name + "' takes no value");
            if (spec->bTakesValue && !value) {
                if (i + 1 >= args.size()) return UsageError(err, program, "option '" + name + "' needs a value");
                // The next argument is taken even if it starts with '-'.
                value = args[++i];
            }
            nResult = handler(*spec, name, value.value_or(std::string()));
        } else {
            // "-n", "-nl": flags under one dash; "-r3" or "-r 3": a value
            // stuck to its option or in the next argument.
            for (std::size_t k = 1; k < arg.size() && nResult == 0; ++k) {
                // Each letter is its own option; flags call the handler and go on, and a non-zero
                // result stops the loop.
                const std::string name = std::string("-") + arg[k];
                const OptionSpec* spec = FindShort(specs, arg[k]);
                if (spec == nullptr) return UsageError(err, program, "unknown option '" + name + "'");
                if (!spec->bTakesValue) {
                    nResult = handler(*spec, name, std::string());
                    continue;
                }
                // A value option takes the rest of the argument: "-nr3" is -n, then -r with "3".
                std::string value = arg.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= args.size()) return UsageError(err, program, "option '" + name + "' needs a value");
                    value = args[++i];
                }
                nResult = handler(*spec, name, value);
                break;
            }
        }
        if (nResult != 0) return nResult;
    }
    return 0;
}

std::optional<std::string> ParsePortName(const std::string& text) {
    // A path starting with '/' is kept as given; otherwise only COM1 or COM2 in any case, returned
    // in upper case ("com2" gives "COM2"). Empty text is refused.
    if (!text.empty() && text.front() == '/') return text;
    std::string upper;
    for (const char ch : text) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    if (upper == "COM1" || upper == "COM2") return upper;
    return std::nullopt;
}

int BadPortName(std::ostream& err, const char* program, const std::string& name, const std::string& value) {
    return UsageError(err, program,
                      name + ": '" + value +
                          "' is neither COM1, COM2 nor a device path (a path begins with '/', such as /dev/ttyUSB0)");
}

void WriteProgramVersion(std::ostream& out, const char* program) {
    out << program << " (" << kProductName << ") " << VANTRELL_VERSION << '\n'
        << kLegalCopyright.data() << '\n'
        << "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace vantrell
