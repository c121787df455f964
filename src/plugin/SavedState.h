#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>

// The blob a host keeps in its project for the plug-in (all integers little-endian):
//   the magic number, 4 bytes;
//   N, 4 bytes: the number of bytes of text that follow;
//   N bytes: the parameter tree as single-line XML with its declaration, UTF-8;
//   one zero byte.
// The writer and the reader are the only code that knows this layout.
namespace savedstate
{
constexpr std::uint32_t magic = 0x21324356;

// Replaces what `destination` held with the current parameter values as a blob.
void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination);

// Restores the parameter values from a blob. A blob that cannot be read whole and safely
// is ignored, and every parameter keeps its value; a parameter the blob does not mention
// keeps its value too.
void read (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes);
} // namespace savedstate
