#pragma once

#include <valgrind/callgrind.h>

#include <ctime>

// Clocks for the benchmarks: CPU time of the calling thread (what the audio thread
// spends, whatever else the machine does) and wall time (what a deadline sees).
namespace benchtiming
{
inline double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

inline double wallSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

// A measured stretch of the audio thread's work: its CPU seconds, and, when the program
// runs under callgrind with --collect-atstart=no, its instructions, which repeat exactly
// from run to run where CPU seconds on a shared machine do not.
class MeasuredStretch
{
public:
    MeasuredStretch()
        : start (threadCpuSeconds())
    {
        CALLGRIND_TOGGLE_COLLECT;
    }

    double cpuSeconds() const
    {
        CALLGRIND_TOGGLE_COLLECT;
        return threadCpuSeconds() - start;
    }

private:
    double start;
};
} // namespace benchtiming
