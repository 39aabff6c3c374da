// SPDX-License-Identifier: GPL-3.0-or-later
// A JobStopHolder that writes down each hold and release, with what count
// says at that moment (the bytes on the wire so far), so a test can see
// that every pass is held whole and nothing else is.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "ProgramSignals.h"

namespace vantrell {

class RecordingJobStops final : public JobStopHolder {
public:
    explicit RecordingJobStops(std::function<std::size_t()> count) : m_count(std::move(count)) {}

    void Hold() override { Note("hold"); }
    void Release() override { Note("release"); }

    // Adds "what n" to the trace: a test's own marks (a pause) go beside
    // the holds.
    void Note(const std::string& what) {
        trace += (trace.empty() ? "" : ", ") + what + " " + std::to_string(m_count());
    }

    std::string trace;  // "hold 0, release 4, pause 4"

private:
    std::function<std::size_t()> m_count;
};

}  // namespace vantrell
