#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

// A VST 3 preset file (.vstpreset), written and read by our own code. Its layout, all
// integers little-endian:
//
//   header     "VST3", version (int32, 1), the processor component's class ID as 32 ASCII
//              hex digits, the offset of the chunk list (int64)             48 bytes
//   data       the chunks' bytes, one after another
//   chunk list "List", the number of entries (int32), then for each chunk its ID
//              (4 bytes), offset (int64) and size (int64)                   at the end
//
// The chunks a preset has: "Comp", the component's state; optionally "Cont", the edit
// controller's own state; optionally "Info", XML metadata such as the preset's name.
namespace vst3preset
{
constexpr int headerSize = 48;
constexpr int classIdSize = 32;
constexpr int listEntrySize = 4 + 8 + 8;

struct Chunk
{
    juce::String id; // four ASCII characters
    juce::MemoryBlock data;
};

struct File
{
    juce::String classId;
    std::vector<Chunk> chunks;

    const Chunk* find (const juce::String& id) const
    {
        for (const auto& c : chunks)
            if (c.id == id)
                return &c;
        return nullptr;
    }
};

inline juce::MemoryBlock write (const File& file)
{
    jassert (file.classId.length() == classIdSize);
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (file.classId.toRawUTF8(), classIdSize);
    const auto listOffsetAt = out.getPosition();
    out.writeInt64 (0);

    std::vector<std::pair<std::int64_t, std::int64_t>> placed;
    for (const auto& c : file.chunks)
    {
        jassert (c.id.length() == 4);
        placed.emplace_back ((std::int64_t) out.getPosition(), (std::int64_t) c.data.getSize());
        out.write (c.data.getData(), c.data.getSize());
    }

    const auto listOffset = (std::int64_t) out.getPosition();
    out.write ("List", 4);
    out.writeInt ((int) file.chunks.size());
    for (size_t i = 0; i < file.chunks.size(); ++i)
    {
        out.write (file.chunks[i].id.toRawUTF8(), 4);
        out.writeInt64 (placed[i].first);
        out.writeInt64 (placed[i].second);
    }

    auto bytes = out.getMemoryBlock();
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listOffset);
    bytes.copyFrom (&le, (size_t) listOffsetAt, sizeof (le));
    return bytes;
}

// Reads a preset strictly: the header and the list must be whole, the list must end the
// file, and every chunk must lie in the data area without overlapping another. On a
// fault, `error` says what it is.
inline std::optional<File> read (const juce::MemoryBlock& bytes, juce::String& error)
{
    const auto* p = static_cast<const char*> (bytes.getData());
    const auto size = (std::int64_t) bytes.getSize();
    const auto int32At = [p] (std::int64_t at) { return (std::int32_t) juce::ByteOrder::littleEndianInt (p + at); };
    const auto int64At = [p] (std::int64_t at) { return (std::int64_t) juce::ByteOrder::littleEndianInt64 (p + at); };
    const auto fail = [&error] (const juce::String& why)
    {
        error = why;
        return std::optional<File>();
    };

    if (size < headerSize + 8)
        return fail ("shorter than a header and an empty list");
    if (juce::String (p, 4) != "VST3")
        return fail ("the header's ID is not VST3");
    if (int32At (4) != 1)
        return fail ("format version " + juce::String (int32At (4)) + ", not 1");
    File file;
    file.classId = juce::String (p + 8, classIdSize);
    if (! file.classId.containsOnly ("0123456789ABCDEF"))
        return fail ("the class ID is not 32 hex digits: " + file.classId);

    const auto listOffset = int64At (40);
    if (listOffset < headerSize || listOffset > size - 8)
        return fail ("the list offset " + juce::String (listOffset) + " is outside the file");
    if (juce::String (p + listOffset, 4) != "List")
        return fail ("no chunk list at its offset");
    const auto count = int32At (listOffset + 4);
    if (count < 0 || listOffset + 8 + (std::int64_t) count * listEntrySize != size)
        return fail ("the chunk list does not end the file");

    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (int i = 0; i < count; ++i)
    {
        const auto entry = listOffset + 8 + (std::int64_t) i * listEntrySize;
        const juce::String id (p + entry, 4);
        const auto offset = int64At (entry + 4);
        const auto length = int64At (entry + 12);
        if (offset < headerSize || length < 0 || offset + length > listOffset)
            return fail ("chunk " + id + " lies outside the data area");
        for (const auto& [start, end] : ranges)
            if (offset < end && start < offset + length)
                return fail ("chunk " + id + " overlaps another");
        if (file.find (id) != nullptr)
            return fail ("chunk " + id + " is listed twice");
        ranges.emplace_back (offset, offset + length);
        file.chunks.push_back ({ id, juce::MemoryBlock (p + offset, (size_t) length) });
    }
    return file;
}

// The metadata of an "Info" chunk: attributes by ID, as VST 3 hosts read them ("Name" is
// the preset's name).
inline juce::MemoryBlock metaInfo (const std::vector<std::pair<juce::String, juce::String>>& attributes)
{
    juce::XmlElement root ("MetaInfo");
    for (const auto& [id, value] : attributes)
    {
        auto* attr = root.createNewChildElement ("Attr");
        attr->setAttribute ("id", id);
        attr->setAttribute ("value", value);
        attr->setAttribute ("type", "string");
        attr->setAttribute ("flags", "writeProtected");
    }
    juce::XmlElement::TextFormat format;
    format.customEncoding = "utf-8";
    format.newLineChars = "\n";
    const auto text = root.toString (format);
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

inline juce::String metaInfoAttribute (const Chunk& info, const juce::String& id)
{
    if (auto root = juce::parseXML (info.data.toString()); root != nullptr && root->hasTagName ("MetaInfo"))
        for (auto* attr : root->getChildWithTagNameIterator ("Attr"))
            if (attr->getStringAttribute ("id") == id)
                return attr->getStringAttribute ("value");
    return {};
}
} // namespace vst3preset
