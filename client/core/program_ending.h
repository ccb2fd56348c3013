#pragma once

// Whether the program is ending because the desktop or its terminal told it to (a termination
// signal at a logout, a shutdown or a closed terminal). From then on nothing may start the program
// again, start a sign-in or take a box the signal closed for the person's answer: nobody is there.
// The application owns the one state for the run; the parts that could do any of those are given
// it and ask.

class ProgramEnding {
public:
    bool IsEnding() const { return m_ending; }
    // There is no way back: the program ends.
    void Begin() { m_ending = true; }

private:
    bool m_ending = false;
};
