// SPDX-License-Identifier: GPL-3.0-or-later
// VbusListener: opens the port as the gateway does (CSeaTalkPort, then its
// device on the machine's real serial backend), sends and listens, and
// prints what the backend heard, so the fixture's receiving side can be
// checked through that backend apart from the gateway.
//
//   VbusListener PORT odd|even|mark|space STEP...
//
// The parity named is the one in force while listening. Steps run in order,
// each printing one "step: ..." line:
//   send:HH[,HH...]  one datagram, the command bit on its first byte. Under
//                    odd or even each byte goes with the parity whose bit is
//                    its ninth, and its echo is taken before the next change;
//                    under mark or space the first byte goes with mark, the
//                    rest in one write with space. Then the listening parity
//                    comes back. Prints the echoes.
//   hear:N           receives until N characters came, or 10 s passed with
//                    none; prints them
//   quiet:MS         receives for MS ms; prints whatever came
//
// A character prints as "*86" when the backend's parity flag and the
// parity in force say its ninth bit is set, "86" when not, "!5A" for a
// framing error, "BREAK" for a break, "~5A" for a character taken as
// neighbour of one lost to an overrun, "5A??" for one whose flag the
// driver did not count, "5A?" when there is no ninth bit.
// Exits 0 when every step ran, 4 when the port did not open, 5 when the
// device failed, 2 on a bad step.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SeaTalkPort.h"
#include "SeaTalkWire.h"

using namespace vantrell;

namespace {

SerialDevice* g_device = nullptr;
LineSettings g_line;

[[noreturn]] void DeviceFailed(const char* what) {
    std::printf("%s: failed: %s\n", what, g_device->LastError().message.c_str());
    std::exit(5);
}

std::string Token(const ReceivedChar& ch) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", ch.value);
    switch (ch.kind) {
        case ReceivedChar::Kind::Break: return "BREAK";
        case ReceivedChar::Kind::FramingError: return std::string("!") + hex;
        case ReceivedChar::Kind::Overrun: return std::string("~") + hex;
        case ReceivedChar::Kind::Doubtful: return std::string(hex) + "??";
        case ReceivedChar::Kind::Data: break;
    }
    const std::optional<bool> ninth = NinthBit(ch.value, ch.parityError, ch.parity);
    if (!ninth) return std::string(hex) + "?";
    return (*ninth ? "*" : "") + std::string(hex);
}

// Takes what the device has now; false when nothing was there.
bool TakeHeard(std::vector<std::string>& heard) {
    ReceivedChar batch[16];
    std::size_t count = 0;
    bool any = false;
    do {
        if (!g_device->Receive(batch, 16, count)) DeviceFailed("receive");
        for (std::size_t i = 0; i < count; ++i) heard.push_back(Token(batch[i]));
        any = any || count > 0;
    } while (count == 16);
    return any;
}

// Receives until want characters came (0: no number) or the wait ends:
// at limit after the start, or after idle with nothing heard.
std::vector<std::string> Listen(std::size_t want, std::chrono::milliseconds limit, bool idleEnds) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> heard;
    auto until = Clock::now() + limit;
    while (want == 0 || heard.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{g_device->ReceiveHandle(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) < 0) DeviceFailed("poll");
        if (TakeHeard(heard) && idleEnds) until = Clock::now() + limit;
    }
    return heard;
}

std::string Join(const std::vector<std::string>& tokens) {
    std::string text;
    for (const std::string& token : tokens) text += (text.empty() ? "" : " ") + token;
    return text;
}

void SetParity(Parity parity) {
    LineSettings line = g_line;
    line.parity = parity;
    if (!g_device->ApplySettings(line)) DeviceFailed("parity");
    LineSettings held;
    if (!g_device->ReadSettings(held)) DeviceFailed("parity");
    if (held.parity != parity || !held.parityCheck) {
        std::printf("parity: reads back as another\n");
        std::exit(5);
    }
}

void WaitSent(std::size_t bytes) {
    std::uint32_t events = 0;
    if (!g_device->WaitEvent(events, static_cast<std::uint32_t>(1000 + 10 * bytes))) DeviceFailed("wait");
}

std::vector<std::string> Send(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> heard;
    if (g_line.parity == Parity::Mark || g_line.parity == Parity::Space) {
        SetParity(Parity::Mark);
        if (!g_device->WriteByte(bytes.front())) DeviceFailed("write");
        WaitSent(1);
        TakeHeard(heard);
        if (bytes.size() > 1) {
            SetParity(Parity::Space);
            if (!g_device->WriteBytes(bytes.data() + 1, bytes.size() - 1)) DeviceFailed("write");
            WaitSent(bytes.size() - 1);
            TakeHeard(heard);
        }
    } else {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            SetParity(ParityForNinthBit(bytes[i], i == 0));
            if (!g_device->WriteByte(bytes[i])) DeviceFailed("write");
            WaitSent(1);
            TakeHeard(heard);
        }
    }
    SetParity(g_line.parity);
    return heard;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: VbusListener PORT odd|even|mark|space STEP...\n");
        return 2;
    }
    const std::string parity = argv[2];
    CSeaTalkPort port;
    if (port.OpenPort(argv[1]) == 0) {
        std::printf("open failed: %s\n", port.LastError().message.c_str());
        return 4;
    }
    g_device = port.Device();
    if (!g_device->SelectEvents(kEventTxEmpty) || !g_device->ReadSettings(g_line)) DeviceFailed("open");
    g_line.parity = parity == "odd"     ? Parity::Odd
                    : parity == "mark"  ? Parity::Mark
                    : parity == "space" ? Parity::Space
                                        : Parity::Even;
    SetParity(g_line.parity);

    for (int i = 3; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string arg = step.substr(step.find(':') + 1);
        if (step.rfind("send:", 0) == 0) {
            std::vector<std::uint8_t> bytes;
            for (std::size_t at = 0; at < arg.size(); at += 3) {
                bytes.push_back(static_cast<std::uint8_t>(std::strtoul(arg.substr(at, 2).c_str(), nullptr, 16)));
            }
            std::printf("send: %s\n", Join(Send(bytes)).c_str());
        } else if (step.rfind("hear:", 0) == 0) {
            const auto want = static_cast<std::size_t>(std::strtoul(arg.c_str(), nullptr, 10));
            std::printf("hear: %s\n", Join(Listen(want, std::chrono::seconds(10), true)).c_str());
        } else if (step.rfind("quiet:", 0) == 0) {
            const auto ms = std::chrono::milliseconds(std::strtoul(arg.c_str(), nullptr, 10));
            std::printf("quiet: %s\n", Join(Listen(0, ms, false)).c_str());
        } else {
            std::fprintf(stderr, "VbusListener: unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
