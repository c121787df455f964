#pragma once

#include <array>

// How many harmony voices the plug-in sings beside the singer, at most: the engines keep room
// for this many, and the processor keeps one of each of its voice units.
constexpr int numVoices = 4;

// Each voice's pitch ratio (2 an octave up, 1 in unison, 0.5 an octave down), for every voice
// whether it sings or not: a voice that is off keeps the ratio it would sing at.
using VoiceRatios = std::array<float, numVoices>;

// Which voices an engine makes at all; it spends nothing on the others.
using VoicesOn = std::array<bool, numVoices>;
