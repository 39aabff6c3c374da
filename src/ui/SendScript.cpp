// SPDX-License-Identifier: GPL-3.0-or-later
// SendScript, the dialog's transmission pass: the core pass with the
// dialog as its display, plus what the dialog shows (and says on standard
// error) when a byte cannot go.
// A pass is one datagram: Ctrl-Z waits for it to be whole.
#include <cerrno>  // program_invocation_short_name
#include <iostream>

#include "BlockingWork.h"
#include "ProgramSignals.h"
#include "SeaTalkPort.h"
#include "SenderDialog.h"

namespace vantrell {

PassResult CSenderDialog::SendScript(std::string strPath) {
    PassResult result;
    {
        const HeldJobStops held(m_services.pJobStops);
        result = RunScriptPass(m_pPort.get(), strPath, m_strCommand, *this);
    }
    if (result.outcome == PassResult::Outcome::SendFailed) {
        RunOnUiThread([this] {
            m_strStatus = "Error -> Can't write to selected " + m_pPort->PortName();
            ShowPortTip();
            UpdateData(false);
            // For the person at the terminal, as the port's open is said there.
            std::cerr << program_invocation_short_name << ": " << m_pPort->PortName()
                      << ": cannot write: " << PortTip(m_pPort.get()) << std::endl;
        });
    }
    return result;
}

}  // namespace vantrell
