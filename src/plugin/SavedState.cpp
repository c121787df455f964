#include "plugin/SavedState.h"

#include "plugin/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace
{
// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, surrogates or code points
// past U+10FFFF. JUCE's own check lets overlong forms through, and its writer then
// drops bytes of them, so a state restored from such text would not save whole.
bool isWellFormedUtf8 (const char* text, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + length;
    while (p < end)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;
        int more = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            more = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            more = 2, lo = lead == 0xe0 ? 0xa0 : 0x80, hi = lead == 0xed ? 0x9f : 0xbf;
        else if (lead >= 0xf0 && lead <= 0xf4)
            more = 3, lo = lead == 0xf0 ? 0x90 : 0x80, hi = lead == 0xf4 ? 0x8f : 0xbf;
        else
            return false;
        if (end - p < more || *p < lo || *p > hi)
            return false;
        for (++p, --more; more > 0; --more, ++p)
            if (*p < 0x80 || *p > 0xbf)
                return false;
    }
    return true;
}

// JUCE's parser can loop for ever on text that ends inside a tag, or that has a
// processing instruction ("<?") past the XML declaration at its start; saved states never
// have either, so such text is not given to it.
bool isSafeToParse (const char* text, std::size_t length)
{
    const std::string_view view (text, length);
    const auto declaration = view.rfind ("<?xml", 0) == 0 ? view.find ("?>") : std::string_view::npos;
    const auto bodyStart = declaration == std::string_view::npos ? 0 : declaration + 2;
    if (view.find ("<?", bodyStart) != std::string_view::npos)
        return false;

    bool inTag = false;
    char quote = 0;
    for (auto c : view.substr (bodyStart))
    {
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (inTag && (c == '"' || c == '\''))
            quote = c;
        else if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
    }
    return ! inTag && quote == 0;
}

// JUCE's parser takes an element that names an attribute twice, which XML does not allow;
// the tree made from it would keep one of the names and lose a parameter on its next save.
bool hasRepeatedAttributes (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (names.contains (element.getAttributeName (i)))
            return true;
        names.add (element.getAttributeName (i));
    }
    for (auto* child : element.getChildIterator())
        if (hasRepeatedAttributes (*child))
            return true;
    return false;
}

// A parameter's default in its own units, as the parameter itself maps it.
float defaultPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    auto* parameter = state.getParameter (parameterID);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}
} // namespace

namespace savedstate
{
void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination)
{
    // copyState flushes the parameters into the tree and copies it under the parameter
    // state's own lock, so a save never sees half a restore.
    auto tree = state.copyState();
    // A host's automation can set a parameter to NaN or infinity; such a value is saved
    // as the parameter's default rather than as text no reader would take back.
    for (const auto& parameter : kParameters)
    {
        auto child = tree.getChildWithProperty ("id", parameter.id);
        if (child.isValid() && ! std::isfinite ((double) child.getProperty ("value")))
            child.setProperty ("value", defaultPlainValue (state, parameter.id), nullptr);
    }
    const auto xml = tree.createXml();
    const auto text = xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();

    destination.reset();
    juce::MemoryOutputStream out (destination, false);
    out.writeInt ((int) magic);
    out.writeInt (0);
    // The bytes as they are: a name restored from an overlong UTF-8 sequence counts
    // fewer bytes than it holds, and a count would cut the text short.
    const auto* raw = text.toRawUTF8();
    out.write (raw, std::strlen (raw));
    out.writeByte (0);
    out.flush();

    destination.setSize (out.getDataSize());
    const auto textLength = (std::uint32_t) (destination.getSize() - 9);
    auto* lengthField = static_cast<std::uint8_t*> (destination.getData()) + 4;
    for (int i = 0; i < 4; ++i)
        lengthField[i] = (std::uint8_t) (textLength >> (8 * i));
}

void read (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return;

    const auto declaredLength = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength <= 0)
        return;

    // The text ends at the declared length, the end of the data or a zero byte,
    // whichever comes first.
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto available = std::min ((std::size_t) declaredLength, (std::size_t) sizeInBytes - 8);
    const auto length = (std::size_t) (std::find (text, text + available, '\0') - text);
    // Text that is not UTF-8 cannot be read (and would walk JUCE's parser off its end).
    if (! isWellFormedUtf8 (text, length) || ! isSafeToParse (text, length))
        return;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    if (xml == nullptr || hasRepeatedAttributes (*xml))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // A parameter the saved tree does not mention keeps its current value; left alone,
    // the framework would give it a fresh child without a value and reset it to its
    // default. The key and the scale came later: a state without them was saved before
    // harmony in a key existed, and loads with it off.
    // A value that is not a number counts as missing.
    for (const auto& parameter : kParameters)
    {
        const auto& id = parameter.id;
        const auto current = state.getRawParameterValue (id)->load();
        const auto kept =
            std::isfinite (current) && ! parameter.defaultWhenMissing ? current : defaultPlainValue (state, id);
        auto child = tree.getChildWithProperty ("id", id);
        if (! child.isValid())
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", kept } }), nullptr);
        else if (! std::isfinite ((double) child.getProperty ("value")))
            child.setProperty ("value", kept, nullptr);
    }

    // Swapped under the parameter state's lock; the parameters then re-bind to the new
    // tree and announce every value that changed.
    state.replaceState (tree);
}
} // namespace savedstate
