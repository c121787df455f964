#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// A PNG decoded into pages of its own, mapped from the system for it and handed back whole
// when the last copy of the image goes.
//
// The editor's background decodes to 6.7 MB. Taken from the C library, as the framework's
// image cache takes it, a block that size is mapped on its own the first time; freeing it then
// raises the library's threshold for mapping blocks apart to its size, for the whole process,
// and from there on every such picture (and every block of a few MB the host allocates) comes
// from the heaps, whose freed pages stay resident among the small blocks made meanwhile. Each
// opening of the editor then left the host's message thread's heap a few MB larger. Pages of
// the picture's own never touch the library's heaps or its thresholds.
namespace mappedpicture
{
// The picture as premultiplied ARGB, pixel for pixel what the framework's own PNG reader
// gives; an invalid image for data that is not a PNG, or when no pages can be had.
juce::Image decode (const void* png, std::size_t size);
} // namespace mappedpicture
