// SPDX-License-Identifier: GPL-3.0-or-later
// One pass over an arbitrary script on the simulated port, with faults
// injected by the first bytes of the input. Whatever the script and the
// faults, the wire must carry exactly the numbers of the script in order
// (a prefix of them when a fault stops the pass), the first byte with the
// command bit and no other, no settings change while a byte is on the
// line, and the echo must be the tokens that went out, run together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFiles.h"
#include "ScriptPass.h"
#include "SeaTalkPort.h"
#include "SimulatedSerial.h"
#include "TokenScan.h"

namespace {

class QuietObserver final : public vantrell::PassObserver {
public:
    explicit QuietObserver(std::size_t nStopAfter) : m_nStopAfter(nStopAfter) {}
    void UpdateControls() override {}
    bool ContinueAfterByte(std::size_t nSent, std::size_t nBytes) override {
        if (nSent > nBytes) std::abort();
        return m_nStopAfter == 0 || nSent < m_nStopAfter;
    }

private:
    std::size_t m_nStopAfter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 4096) return 0;
    vantrell::SimulatedPortConfig config;
    config.failWriteAt = (data[0] & 0x80) != 0 ? data[0] & 0x1F : -1;
    config.vanishAfter = (data[1] & 0x80) != 0 ? data[1] & 0x1F : -1;
    config.neverEmpties = (data[2] & 0x01) != 0;
    config.dropsParity = (data[2] & 0x02) != 0;
    const std::size_t nStopAfter = (data[2] >> 2) & 0x0F;
    const std::string_view file(reinterpret_cast<const char*>(data + 3), size - 3);
    vantrell::fuzz::MemoryScript script(data + 3, size - 3);
    // A byte order mark at the very start belongs to no token.
    const std::string_view text = file.substr(0, 3) == "\xEF\xBB\xBF" ? file.substr(3) : file;

    vantrell::SimulatedSerial sim;
    sim.AddPort("COM1", config);
    vantrell::CSeaTalkPort port(sim, sim.Clock(), nullptr);
    // A device gone before the open is done leaves a port that must refuse.
    const bool bOpen = port.OpenPort("COM1") != 0;

    // What the pass should make of the script: its tokens, and the bytes
    // of those that hold a number.
    std::vector<std::string_view> tokens;
    std::vector<std::uint8_t> numbers;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || vantrell::IsTokenSeparator(static_cast<unsigned char>(text[i]))) {
            tokens.push_back(text.substr(start, i - start));
            if (const auto value = vantrell::ScanHexToken(tokens.back())) {
                numbers.push_back(static_cast<std::uint8_t>(*value & 0xFF));
            }
            start = i + 1;
        }
    }

    std::string echo;
    QuietObserver observer(nStopAfter);
    const vantrell::PassResult result = vantrell::RunScriptPass(&port, script.Path(), echo, observer);
    if (!bOpen) {
        if (result.outcome != vantrell::PassResult::Outcome::PortClosed || !sim.Wire().empty()) std::abort();
        return 0;
    }

    // A byte whose wait for the transmitter failed may still have reached
    // the wire; it is the one byte the pass cannot vouch for.
    const std::vector<vantrell::SeaTalkChar> chars = sim.Chars();
    const bool failed = result.outcome == vantrell::PassResult::Outcome::SendFailed;
    if (chars.size() != result.nBytesSent && !(failed && chars.size() == result.nBytesSent + 1)) std::abort();
    if (chars.size() > numbers.size()) std::abort();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].value != numbers[i] || chars[i].command != (i == 0)) std::abort();
    }
    if (sim.ChangesWhileBusy() != 0 || sim.UndecodedFrames() != 0) std::abort();
    if (result.outcome == vantrell::PassResult::Outcome::Sent && result.nBytesSent != numbers.size()) std::abort();

    std::string all;
    for (const std::string_view token : tokens) all += token;
    if (all.compare(0, echo.size(), echo) != 0) std::abort();
    if (result.outcome == vantrell::PassResult::Outcome::Sent && echo != all) std::abort();
    return 0;
}
