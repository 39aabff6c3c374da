// SPDX-License-Identifier: GPL-3.0-or-later
// One transmission pass: a command script, read from its first byte to its
// last, goes out as one SeaTalk datagram.
//
// Each token of the script becomes one byte. The first byte of the pass
// carries the command bit and every later byte does not, so the bytes of one
// pass form one datagram on the bus. The tokens are collected, run together
// without their separators, as an echo of what was sent.
//
// The whole script is read before its first byte goes out: a script that
// cannot be read to its end sends nothing, instead of half a datagram.
//
// The pass knows nothing of windows: whoever runs it (the dialog, the
// command-line sender) hands it the port, the script, the text to hold the
// echo, and an observer that shows the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell {

class CSeaTalkPort;

inline constexpr const char* kTextPortClosed = "Com Port is CLOSE!";
inline constexpr const char* kTextFirstLoad = "First Load Command!";

class PassObserver {
public:
    virtual ~PassObserver() = default;
    // Shows the echo or the refusal that the pass has just put in place.
    virtual void UpdateControls() = 0;
    // After every byte that went out, nSent of the pass's nBytes; false ends
    // the pass after that byte.
    virtual bool ContinueAfterByte(std::size_t nSent, std::size_t nBytes) {
        static_cast<void>(nSent);
        static_cast<void>(nBytes);
        return true;
    }
};

struct PassResult {
    enum class Outcome {
        Sent,         // the whole script went out
        PortClosed,   // refused: no port, or a port that did not open
        NoScript,     // refused: no script loaded
        SendFailed,   // a byte could not be sent; nothing after it was
        Stopped,      // the observer asked to stop
    };
    Outcome outcome = Outcome::Sent;
    std::size_t nBytesSent = 0;
    std::size_t nBytes = 0;  // the bytes the script holds
};

// The bytes script sends: one for each token that holds a number.
std::size_t CountScriptBytes(std::string_view script);

// What one byte of a pass costs on the line: the port's three pauses around
// its parity switch, and its frame at 4800 baud.
std::uint64_t PassByteTimeUs();

// Whether a pass asked to stop (nStops times so far) should still send the
// nBytesLeft bytes it has left. A first stop lets the rest go out when it
// takes at most a second, so the datagram on the wire is not cut in half; a
// second stop, or a longer rest, ends the pass after the byte in flight.
bool FinishPassForStop(std::size_t nBytesLeft, int nStops);

// Runs one pass over the script at strPath through pPort.
//
// strCommand is emptied first, then receives the refusal text or the echo.
// A token that holds no number is echoed but sends nothing, and a datagram's
// command bit goes to its first byte actually sent. A UTF-8 byte order mark
// at the very start is skipped. When a byte cannot be sent the pass stops
// there: the echo keeps the tokens before that byte.
// observer.UpdateControls() runs at the end of every pass that does not
// throw. A script that cannot be read throws FileException before anything
// is sent; strCommand is then empty.
PassResult RunScriptPass(CSeaTalkPort* pPort, const std::string& strPath, std::string& strCommand,
                         PassObserver& observer);

// The same pass over a script already read, for a caller that reads it
// itself (standard input, read once for every pass; a script checked before
// it is sent). Refuses only a missing or closed port.
PassResult SendScriptText(CSeaTalkPort* pPort, std::string_view script, std::string& strCommand,
                          PassObserver& observer);

}  // namespace vantrell
