// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer on arbitrary content read in arbitrary slices: what comes
// out must be exactly what is in the file, in order, ending with 0 at its
// end, whatever mix of one-byte and block reads the caller makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzFiles.h"
#include "ScriptFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the read sizes; the rest is the file.
    const std::uint8_t pattern = data[0];
    vantrell::fuzz::MemoryScript script(data + 1, size - 1);

    vantrell::ScriptFile file;
    if (!file.Open(script.Path())) std::abort();
    std::vector<std::uint8_t> got;
    std::uint8_t block[300];
    for (unsigned step = 0;; ++step) {
        const std::size_t want = (pattern >> (step % 8)) & 1 ? 1 + (step * 37) % sizeof(block) : 1;
        const std::size_t n = file.Read(block, want);
        if (n > want) std::abort();
        got.insert(got.end(), block, block + n);
        if (n == 0) break;
        if (got.size() > size) std::abort();
    }
    file.Close();
    if (got.size() != size - 1 || (size > 1 && std::memcmp(got.data(), data + 1, size - 1) != 0)) std::abort();
    return 0;
}
