#pragma once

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
} // namespace benchtiming
