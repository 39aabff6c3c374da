// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptPass.h"

#include <cstdint>

#include "ScriptFile.h"
#include "SeaTalkPort.h"
#include "SeaTalkWire.h"
#include "TokenScan.h"

namespace vantrell {

namespace {

// A port whose open failed has no device behind it: sending through it
// would echo a datagram that never reached the bus.
bool RefuseClosedPort(CSeaTalkPort* pPort, std::string& strCommand, PassObserver& observer, PassResult& result) {
    if (pPort != nullptr && pPort->IsOpen()) return false;
    strCommand = kTextPortClosed;
    observer.UpdateControls();
    result.outcome = PassResult::Outcome::PortClosed;
    return true;
}

PassResult SendTokens(CSeaTalkPort& port, std::string_view script, std::string& strCommand, PassObserver& observer) {
    PassResult result;
    result.nBytes = CountScriptBytes(script);
    bool bFirstByteSent = false;
    ForEachToken(WithoutByteOrderMark(script), [&](std::string_view token, std::size_t) {
        const std::size_t nEchoBefore = strCommand.size();
        strCommand += token;
        const auto value = ScanHexToken(token);
        if (!value) return true;
        if (port.SendByte(*value, ChooseOddParity(*value, !bFirstByteSent)) == 0) {
            strCommand.resize(nEchoBefore);
            result.outcome = PassResult::Outcome::SendFailed;
            return false;
        }
        bFirstByteSent = true;
        ++result.nBytesSent;
        if (!observer.ContinueAfterByte(result.nBytesSent, result.nBytes)) {
            result.outcome = PassResult::Outcome::Stopped;
            return false;
        }
        return true;
    });
    observer.UpdateControls();
    return result;
}

}  // namespace

std::size_t CountScriptBytes(std::string_view script) {
    std::size_t n = 0;
    ForEachToken(WithoutByteOrderMark(script), [&n](std::string_view token, std::size_t) {
        if (ScanHexToken(token)) ++n;
        return true;
    });
    return n;
}

PassResult RunScriptPass(CSeaTalkPort* pPort, const std::string& strPath, std::string& strCommand,
                         PassObserver& observer) {
    PassResult result;
    strCommand.clear();
    if (RefuseClosedPort(pPort, strCommand, observer, result)) return result;
    if (strPath.empty()) {
        strCommand = kTextFirstLoad;
        observer.UpdateControls();
        result.outcome = PassResult::Outcome::NoScript;
        return result;
    }
    const std::string script = LoadScript(strPath);
    return SendTokens(*pPort, script, strCommand, observer);
}

PassResult SendScriptText(CSeaTalkPort* pPort, std::string_view script, std::string& strCommand,
                          PassObserver& observer) {
    PassResult result;
    strCommand.clear();
    if (RefuseClosedPort(pPort, strCommand, observer, result)) return result;
    return SendTokens(*pPort, script, strCommand, observer);
}

std::uint64_t PassByteTimeUs() {
    return 3 * std::uint64_t{kParityPauseMs} * 1000 + FrameTimeUs(kSeaTalkBaud, Parity::Odd);
}

bool FinishPassForStop(std::size_t nBytesLeft, int nStops) {
    // Long enough for any datagram (18 bytes take 0.6 s), short enough that
    // a stop still feels prompt.
    constexpr std::uint64_t kPatienceUs = 1000000;
    return nStops == 1 && nBytesLeft * PassByteTimeUs() <= kPatienceUs;
}

}  // namespace vantrell
