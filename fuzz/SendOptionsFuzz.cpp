// SPDX-License-Identifier: GPL-3.0-or-later
// vantrell-send's option parser on arbitrary command lines: the input is
// split at NUL bytes into arguments. It must never crash, throw or loop,
// must answer every command line with success or the usage code, and a
// success must leave options that make sense.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ExitCodes.h"
#include "SendOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() > 64) return 0;

    vantrell::SendOptions options;
    std::ostringstream err;
    const int code = vantrell::ParseSendOptions(args, options, err);
    if (code == vantrell::kExitOk) {
        if (!err.str().empty()) std::abort();
        if (options.action == vantrell::SendOptions::Action::Send && options.strScriptPath.empty()) std::abort();
    } else if (code == vantrell::kExitUsage) {
        if (err.str().empty()) std::abort();  // a refusal always says why
    } else {
        std::abort();
    }
    return 0;
}
