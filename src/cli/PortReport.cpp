// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortReport.h"

#include <ostream>

#include "SeaTalkPort.h"
#include "TerminalText.h"

namespace vantrell {

std::string PortLabel(const CSeaTalkPort& port) { return Printable(port.NamesText(), false); }

std::string InParens(const std::string& strText) { return strText.empty() ? std::string() : " (" + strText + ")"; }

void ReportPortFailure(const CSeaTalkPort& port, const char* program, std::ostream& err) {
    const SerialError& error = port.LastError();
    const std::string label = PortLabel(port);
    const std::string why = error.message.empty() ? std::string() : ": " + error.message;
    err << program << ": ";
    switch (error.kind) {
        case SerialErrorKind::NotFound:
            // A COM name the machine has no port for, as against a device
            // that is missing behind a name or a path.
            if (label == port.PortName() && port.PortName().rfind('/', 0) != 0) {
                const std::size_t more = error.message.find("; ");
                err << "no serial port " << port.PortName() << " on this machine"
                    << (more == std::string::npos ? std::string() : error.message.substr(more))
                    << " (see --list-ports)\n";
            } else {
                err << "no serial device " << label << why << " (see --list-ports)\n";
            }
            return;
        case SerialErrorKind::Busy:
            // The backend says who holds it, where the kernel or a lock file tells.
            err << label << " is busy: " << (error.message.empty() ? "another program holds it" : error.message)
                << '\n';
            return;
        case SerialErrorKind::Console:
            err << "will not send on " << label << why
                << ", whose messages and logins share that line (--force sends there all the same)\n";
            return;
        case SerialErrorKind::AccessDenied:
            err << "no permission to open " << label << InParens(error.message) << '\n'
                << program
                << ": serial ports belong to the 'dialout' group; join it with"
                   " 'sudo usermod -aG dialout $USER', then log in again\n";
            return;
        case SerialErrorKind::Unsupported:
            if (port.IsOpen()) {
                err << label << " cannot send parity, which carries the SeaTalk command bit" << InParens(error.message)
                    << '\n';
                if (!error.hint.empty()) err << program << ": " << error.hint << '\n';
            } else {
                err << label << " refused the SeaTalk line settings (4800 baud, 8 data bits, 1 stop bit)" << why
                    << '\n';
            }
            return;
        case SerialErrorKind::NotSerial:
            err << label << " is not a serial device" << InParens(error.message) << '\n';
            return;
        default:
            err << "cannot open " << label << why << '\n';
            return;
    }
}

}  // namespace vantrell
