// SPDX-License-Identifier: GPL-3.0-or-later
// Command lines in the way of GNU tools, for every Vantrell command-line
// program.
//
// Every option has a long form (--port) and most a short one (-p). A long
// option takes its value as the next argument or after '=' (--repeat=3), a
// short one as the next argument or stuck to it (-r3), and short flags may
// share one dash (-nl). "--" ends the options, so an operand whose name
// begins with '-' can still be given; "-" alone is an operand. When an
// option is given twice the last one counts, which lets a wrapper script
// set a default that its caller overrides.
//
// The scan knows only the shape of a command line; what an option means is
// the program's, through a handler. Nothing here exits: a refusal is
// written to err with a pointer to --help, and the usage code returned.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell {

struct OptionSpec {
    const char* longName;
    char shortName;  // 0: long form only
    bool bTakesValue;
    int id;          // the program's own name for the option
};

// What a handler returns to end the scan with success at once: --help and
// --version answer where they stand, so "prog --help --bogus" shows help.
inline constexpr int kStopParsing = -1;

// Called for each option in order with its spec, the name as the user
// wrote it ("--port", "-p") and its value (empty for a flag). Returns 0 to
// go on, kStopParsing, or an exit code that ends the scan with it (having
// said why, usually through UsageError).
using OptionHandler = std::function<int(const OptionSpec& spec, const std::string& name, const std::string& value)>;

// Scans args (the command line without the program name). Operands, in
// order, go to operands. Returns 0 when every argument was taken,
// kStopParsing when the handler asked for it, or the exit code of the
// first refusal (kExitUsage for an unknown option or a missing value).
int ScanOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, const char* program,
                std::ostream& err, const OptionHandler& handler, std::vector<std::string>& operands);

// Writes "program: why" and the pointer to --help; returns kExitUsage.
int UsageError(std::ostream& err, const char* program, const std::string& strWhy);

// A decimal count without sign ("3600"); nothing for anything else, and
// for a count beyond what 64 bits hold, with bTooLarge set.
std::optional<std::uint64_t> ParseCount(std::string_view text, bool& bTooLarge);

// Decimal seconds ("1", "0.25", ".5", "2.") to milliseconds, rounded to the
// nearest one, since no pause is finer. Nothing for anything else, and for
// more than 32-bit milliseconds hold (about 49 days), with bTooLarge set.
std::optional<std::uint32_t> ParseSeconds(std::string_view text, bool& bTooLarge);

// --port's value: "COM1" or "COM2" in any case, normalised to upper case,
// or a device path beginning with '/' as it is. Nothing for anything else.
std::optional<std::string> ParsePortName(const std::string& text);

// The refusal for a --port value that ParsePortName does not take.
int BadPortName(std::ostream& err, const char* program, const std::string& name, const std::string& value);

// The GNU --version text: name and version, copyright, licence, warranty.
void WriteProgramVersion(std::ostream& out, const char* program);

}  // namespace vantrell
