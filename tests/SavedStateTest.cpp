/*
 * Checks how a processor's state is saved to and restored from a binary blob: four magic bytes, a
 * little-endian text length, one line of XML and a closing zero byte. The helpers save a processor
 * or build blobs by hand, some with a header that disagrees with its text, and the tests pass
 * these to setStateInformation and read the parameters back. Several tests first move the
 * parameters to known values, so that a value kept, restored or reset to its default can be told
 * apart. An unreadable blob must change nothing, while a readable one is applied parameter by
 * parameter.
 */
#include "plugin/SavedState.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace testhost;

namespace
{
juce::MemoryBlock saveState (QBMorvaneAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Writes lengthField as given, without checking it against the text, so a test can make the header
// lie. The closing zero byte is not part of the length in a well-formed blob.
juce::MemoryBlock blobWithText (const juce::String& text, int lengthField)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) savedstate::magic);
    out.writeInt (lengthField);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The length counts UTF-8 bytes, not characters; the two differ once the text leaves ASCII.
juce::MemoryBlock blobWithXml (const juce::String& xml) { return blobWithText (xml, (int) xml.getNumBytesAsUTF8()); }

// Text as raw bytes, for text that is not valid UTF-8.
juce::MemoryBlock blobWithBytes (const char* bytes)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) savedstate::magic);
    // strlen stops at the first zero byte, so the bytes passed in can't hold one themselves.
    out.writeInt ((int) std::strlen (bytes));
    out.write (bytes, std::strlen (bytes));
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Tests rely on these exact numbers later: mix at 42 differs from its default of 100, and loVol at
// -6.5 from its default of 0, so a reset shows up as clearly as a wrong value.
void setNonDefaults (QBMorvaneAudioProcessor& processor)
{
    setParameter (processor, loIntervalID, 3.0f);
    setParameter (processor, loVolID, -6.5f);
    setParameter (processor, hiIntervalID, 9.0f);
    setParameter (processor, hiVolID, 3.25f);
    setParameter (processor, inputID, -12.0f);
    setParameter (processor, mixID, 42.0f);
    setParameter (processor, outputID, 7.5f);
    setParameter (processor, keyID, 5.0f);   // E
    setParameter (processor, scaleID, 3.0f); // Melodic Minor
    setParameter (processor, midiID, 2.0f);  // Chord
    setParameter (processor, engineID, (float) Engine::live);
}
} // namespace

TEST (ProcessorState, BlobIsMagicLengthSingleLineXmlAndAZeroByte)
{
    QBMorvaneAudioProcessor processor;
    const auto blob = saveState (processor);
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());

    // Magic, length and closing zero take 4 + 4 + 1 = 9 bytes. Stopping here on a shorter blob
    // keeps the reads below inside the data and the unsigned size - 9 from wrapping round.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    // The string ends at the first zero byte, so equal sizes show that no zero byte sits inside
    // the text. A text of 500 bytes makes a blob of 509.
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    // Together with the lookup of every id below, the count shows that no extra child was written.
    EXPECT_EQ (xml->getNumChildElements(), numParameters);
    for (const auto& parameter : kParameters)
    {
        auto* child = xml->getChildByAttribute ("id", parameter.id);
        ASSERT_NE (child, nullptr) << parameter.id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
}

TEST (ProcessorState, RestoreIntoAFreshInstanceGivesTheSameValues)
{
    QBMorvaneAudioProcessor source, target;
    setNonDefaults (source);
    const auto blob = saveState (source);
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    for (const auto& parameter : kParameters)
        EXPECT_FLOAT_EQ (plainValue (target, parameter.id), plainValue (source, parameter.id)) << parameter.id;
    // Comparing the blobs byte for byte is stricter than the float checks above, which allow a few
    // units of rounding, and it also covers anything saved beside the values.
    EXPECT_EQ (saveState (target), blob);
}

TEST (ProcessorState, UnreadableBlobsChangeNothing)
{
    QBMorvaneAudioProcessor reference;
    const auto good = saveState (reference);
    // Skips the 8 bytes of magic and length; the closing zero byte ends the string.
    const auto validXml = juce::String (static_cast<const char*> (good.getData()) + 8);

    // Changes one byte of an otherwise valid blob, so the magic is the sole reason to refuse it.
    auto withMagic = [&] (std::uint8_t first)
    {
        auto b = blobWithXml (validXml);
        static_cast<std::uint8_t*> (b.getData())[0] = first;
        return b;
    };

    struct Case
    {
        // Printed on failure to tell which blob changed the state.
        const char* what;
        juce::MemoryBlock blob;
    };
    // Some cases need their bytes explained. The 60 characters kept in the cut text end before the
    // root closes, so the XML is incomplete whatever the length says. C1 89 is a two-byte form of
    // 0x49, the letter I, which fits in one byte. ED A0 80 encodes U+D800, a surrogate that UTF-8
    // does not allow. F0 announces three more bytes, and none follow.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "other magic", withMagic (0x57) },
        { "length zero", blobWithText (validXml, 0) },
        { "negative length", blobWithText (validXml, -5) },
        { "not xml", blobWithXml ("this is not xml at all") },
        { "unterminated xml", blobWithXml ("<PARAMS><PARAM id=\"mix\" value=\"0\"/>") },
        { "text starts with a zero byte", blobWithText ("", 40) },
        { "length far beyond the data cuts the text", blobWithText (validXml.substring (0, 60), 100000) },
        // Found by fuzzing: JUCE's parser stepped past the end of such text.
        { "text that is not UTF-8", blobWithBytes ("<PARAMS><PARAM id=\"mix\" valu\xff\xff_0\"/></PARAMS>") },
        { "an attribute named twice (not XML)",
          blobWithXml ("<PARAMS><PARAM id=\"loVol\" value=\"-12\" id=\"output\"/></PARAMS>") },
        // Found by fuzzing: JUCE reads an overlong form and writes it back cut short, so
        // a state restored from it did not save whole.
        { "an overlong UTF-8 form", blobWithBytes ("<\xc1\x89><PARAM id=\"mix\" value=\"33\"/></\xc1\x89>") },
        { "a UTF-16 surrogate", blobWithBytes ("<PARAMS a=\"\xed\xa0\x80\"><PARAM id=\"mix\" value=\"0\"/></PARAMS>") },
        // Found by fuzzing: JUCE's parser looped for ever on this text.
        { "a processing instruction past the declaration",
          blobWithBytes ("<?xm8\"?> <PARAMS><PAe=\"<?=\"UTF-8\"?>ml v=\"ers") },
        { "text ending inside a tag", blobWithBytes ("<PARAMS><PARAM id=\"mix\" value=\"0\"/></PARAMS") },
        { "a lead byte at the very end", blobWithBytes ("<PARAMS><PARAM id=\"mix\" value=\"0\"/></PARAMS>\xf0") },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case keeps a blob that does change something from affecting the
        // cases after it.
        QBMorvaneAudioProcessor processor;
        // Starting away from the defaults means that a failed restore which resets the parameters
        // is caught too. Several blobs carry mix at 0 or 33, which would show against the 42 set
        // here.
        setNonDefaults (processor);
        const auto before = saveState (processor);
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (saveState (processor), before) << c.what;
    }
}

TEST (ProcessorState, PartialTreesAndForeignRootsFollowTheRestoreRules)
{
    QBMorvaneAudioProcessor processor;
    setNonDefaults (processor);

    // No child for "mix": it keeps -> 42. A child for "loVol" without a value: default 0.
    // The root is not PARAMS, and is still taken.
    processor.setStateInformation (blobWithXml ("<SOMETHING><PARAM id=\"hiVol\" value=\"-20\"/>"
                                                "<PARAM id=\"loVol\"/><PARAM id=\"loInterval\" value=\"0\"/>"
                                                "<PARAM id=\"hiInterval\" value=\"11\"/></SOMETHING>")
                                       .getData(),
                                   1000);

    EXPECT_FLOAT_EQ (plainValue (processor, hiVolID), -20.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, loVolID), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, loIntervalID), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, hiIntervalID), 11.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, mixID), 42.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, inputID), -12.0f);
    // A state without the key and the scale is from before harmony in a key: it plays by
    // semitones, whatever key was set.
    EXPECT_FLOAT_EQ (plainValue (processor, keyID), 0.0f);
    // setNonDefaults had put key at 5 and scale at 3, so these zeros come from the restore. Unlike
    // mix and input, these parameters do not keep their current value when their child is absent.
    EXPECT_FLOAT_EQ (plainValue (processor, scaleID), 0.0f);
    // Nor MIDI or the engine: it is from before either existed, and runs as it did then.
    EXPECT_FLOAT_EQ (plainValue (processor, midiID), 0.0f);
    // The engine was set to live before, so this too is an active change by the restore.
    EXPECT_FLOAT_EQ (plainValue (processor, engineID), (float) Engine::studio);

    const auto saved = saveState (processor);
    const auto xml = juce::parseXML (juce::String (static_cast<const char*> (saved.getData()) + 8));
    ASSERT_NE (xml, nullptr);
    // The root's name is carried through to the next save rather than put back to PARAMS.
    EXPECT_EQ (xml->getTagName(), "SOMETHING");
    // The blob held four children; the save must have one for each parameter.
    EXPECT_EQ (xml->getNumChildElements(), numParameters) << "parameters without a child get one appended";
}

TEST (ProcessorState, AParameterAHostSetToNotANumberSavesAsItsDefault)
{
#if JUCE_DEBUG
    GTEST_SKIP() << "JUCE's debug build stops such a host with an assertion; release builds let it through";
#endif
    // Found by fuzzing: a host that automates a parameter to NaN made the save write a
    // value no reader takes back.
    QBMorvaneAudioProcessor processor;
    setNonDefaults (processor);
    // setValueNotifyingHost takes the normalised value, 0 to 1 for a real setting, as host
    // automation does.
    processor.parameterState.getParameter (mixID)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    const auto saved = saveState (processor);
    const auto text = juce::String (static_cast<const char*> (saved.getData()) + 8);
    EXPECT_FALSE (text.containsIgnoreCase ("nan")) << text;

    QBMorvaneAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // 100 is the default of mix, not the 42 it had before the NaN. The two checks below show that
    // its neighbours still save their own values.
    EXPECT_FLOAT_EQ (plainValue (restored, mixID), 100.0f);
    EXPECT_FLOAT_EQ (plainValue (restored, loVolID), -6.5f);
    EXPECT_FLOAT_EQ (plainValue (restored, outputID), 7.5f);
}

TEST (ProcessorState, ValuesInABlobThatAreNotNumbersKeepTheCurrentValues)
{
    QBMorvaneAudioProcessor target;
    setNonDefaults (target);
    const auto blob = blobWithXml ("<PARAMS><PARAM id=\"hiVol\" value=\"nan\"/><PARAM id=\"output\" value=\"-inf\"/>"
                                   "<PARAM id=\"input\" value=\"2\"/></PARAMS>");
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    // A value that is present but not finite leaves the parameter alone, unlike a child with no
    // value attribute, which gives the default: hiVol stays at 3.25 instead of going to 0.
    EXPECT_FLOAT_EQ (plainValue (target, hiVolID), 3.25f);
    EXPECT_FLOAT_EQ (plainValue (target, outputID), 7.5f);
    // One bad value does not discard the blob: input still moves from -12 to 2.
    EXPECT_FLOAT_EQ (plainValue (target, inputID), 2.0f);
}
