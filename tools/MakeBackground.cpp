// morvane-make-background: draws the editor's background picture, the 1200 x 1400 PNG
// behind the controls (double resolution for the 600 x 700 window), or the application
// icon: the picture's central dial on a tile of its backdrop, SIZE pixels square.
//
//   morvane-make-background OUTPUT.png [--font-dir DIR]
//   morvane-make-background --icon SIZE OUTPUT.png
//
// Everything is drawn in window units under a 2x scale. The captions are fitted into
// fixed boxes under their controls, so the artwork can change freely as long as those
// boxes and the control rectangles stay clear of it. Fonts are Debian's DejaVu, read
// from their files so that the picture does not depend on the machine's font setup.
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
const juce::Colour backdrop (0xFFC6251A);
const juce::Colour deepRed (0xFFA81D14);
const juce::Colour cream (0xFFF7EAD7);
const juce::Colour knobOrange (0xFFE07301);

struct Fonts
{
    juce::Typeface::Ptr sans, sansBold, serif, serifBold;
};

juce::Typeface::Ptr loadTypeface (const juce::File& dir, const char* name)
{
    juce::MemoryBlock data;
    if (! dir.getChildFile (name).loadFileAsData (data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

juce::Path textPath (juce::Typeface::Ptr typeface, const juce::String& text, float extraKerning = 0.0f)
{
    juce::Font font (typeface);
    font.setHeight (100.0f);
    font.setExtraKerningFactor (extraKerning);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

// Scales the text's ink to fill the box as far as its proportions allow and centres it
// there, so the ink never leaves the box.
void fillTextInBox (juce::Graphics& g, juce::Path path, juce::Rectangle<float> box)
{
    const auto ink = path.getBounds();
    const auto scale = juce::jmin (box.getWidth() / ink.getWidth(), box.getHeight() / ink.getHeight());
    path.applyTransform (juce::AffineTransform::translation (-ink.getCentreX(), -ink.getCentreY())
                             .scaled (scale)
                             .translated (box.getCentreX(), box.getCentreY()));
    g.fillPath (path);
}

// A box given by its edges, as the captions' places are written down.
juce::Rectangle<float> edges (float left, float right, float top, float bottom)
{
    return juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom);
}

void drawFrame (juce::Graphics& g)
{
    // A thin double rule around the face, well outside the controls.
    g.setColour (cream.withAlpha (0.55f));
    g.drawRoundedRectangle ({ 7.0f, 7.0f, 586.0f, 686.0f }, 10.0f, 1.0f);
    g.setColour (cream.withAlpha (0.25f));
    g.drawRoundedRectangle ({ 10.5f, 10.5f, 579.0f, 679.0f }, 8.0f, 0.5f);
}

void drawTitle (juce::Graphics& g, const Fonts& fonts)
{
    // Three centred lines inside x 203-396, y 16-113.
    g.setColour (juce::Colours::white);
    fillTextInBox (g, textPath (fonts.serifBold, "MORVANE", 0.06f), edges (203.0f, 396.0f, 18.0f, 60.0f));

    g.setColour (cream);
    fillTextInBox (g, textPath (fonts.sans, "HARMONIZER", 0.32f), edges (228.0f, 371.0f, 71.0f, 83.0f));

    // A short rule each side of the motto.
    g.setColour (cream.withAlpha (0.7f));
    g.fillRect (juce::Rectangle<float> (205.0f, 102.0f, 26.0f, 1.0f));
    g.fillRect (juce::Rectangle<float> (368.0f, 102.0f, 26.0f, 1.0f));
    fillTextInBox (g, textPath (fonts.serif, juce::CharPointer_UTF8 ("low \xc2\xb7 dry \xc2\xb7 high")),
                   edges (238.0f, 361.0f, 95.0f, 111.0f));
}

// The central piece: a dial of the twelve intervals around the figures two voices trace
// against each other, a fifth (3:2) in cream over an octave (2:1) in the knobs' orange.
// Lines are drawn `weight` times their width in the picture, so that a small icon keeps
// them.
const juce::Point<float> illustrationCentre (300.0f, 446.0f);
constexpr float illustrationRadius = 139.0f; // the outer ring

void drawIllustration (juce::Graphics& g, float weight = 1.0f)
{
    const auto centre = illustrationCentre;
    const float ring = 132.0f;

    g.setColour (deepRed);
    g.fillEllipse (juce::Rectangle<float> (2.0f * ring, 2.0f * ring).withCentre (centre));

    g.setColour (cream.withAlpha (0.9f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * ring, 2.0f * ring).withCentre (centre), 1.6f * weight);
    g.setColour (cream.withAlpha (0.35f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * ring + 14.0f, 2.0f * ring + 14.0f).withCentre (centre),
                   0.8f * weight);

    // Twelve ticks, one per interval, from the minor second to the octave; the fifth
    // and the octave (the defaults) are the long ones.
    for (int i = 0; i < 12; ++i)
    {
        const auto angle = juce::MathConstants<float>::twoPi * (float) i / 12.0f;
        const bool major = i == 6 || i == 11;
        const auto inner = ring - (major ? 16.0f : 9.0f);
        const juce::Point<float> direction (std::sin (angle), -std::cos (angle));
        g.setColour (major ? cream : cream.withAlpha (0.6f));
        g.drawLine ({ centre + direction * inner, centre + direction * (ring - 3.0f) }, (major ? 2.2f : 1.2f) * weight);
    }

    // x = w sin(a t + phase), y = h sin(b t): two tones of frequency ratio a : b.
    const auto figure = [&] (int a, int b, float phase, float w, float h)
    {
        juce::Path path;
        constexpr int steps = 1440;
        for (int i = 0; i <= steps; ++i)
        {
            const auto t = juce::MathConstants<float>::twoPi * (float) i / (float) steps;
            const juce::Point<float> p (centre.x + w * std::sin ((float) a * t + phase),
                                        centre.y + h * std::sin ((float) b * t));
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        path.closeSubPath();
        return path;
    };
    const juce::PathStrokeType roundStroke (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (knobOrange.withAlpha (0.9f));
    g.strokePath (figure (1, 2, 0.0f, 104.0f, 58.0f),
                  juce::PathStrokeType (2.2f * weight, roundStroke.getJointStyle(), roundStroke.getEndStyle()));
    g.setColour (cream);
    g.strokePath (figure (3, 2, juce::MathConstants<float>::halfPi, 84.0f, 84.0f),
                  juce::PathStrokeType (2.4f * weight, roundStroke.getJointStyle(), roundStroke.getEndStyle()));

    g.setColour (juce::Colours::white);
    g.fillEllipse (juce::Rectangle<float> (7.0f * weight, 7.0f * weight).withCentre (centre));
}

void drawCaptions (juce::Graphics& g, const Fonts& fonts)
{
    g.setColour (juce::Colours::white);
    fillTextInBox (g, textPath (fonts.sansBold, "Low Interval"), edges (25.0f, 156.0f, 282.0f, 299.0f));
    fillTextInBox (g, textPath (fonts.sansBold, "High Interval"), edges (440.0f, 578.0f, 282.0f, 299.0f));
    fillTextInBox (g, textPath (fonts.sans, "Low Volume"), edges (171.0f, 255.0f, 245.0f, 256.0f));
    fillTextInBox (g, textPath (fonts.sans, "High Volume"), edges (343.0f, 430.0f, 245.0f, 260.0f));
    fillTextInBox (g, textPath (fonts.sans, "In"), edges (101.0f, 112.0f, 668.0f, 678.0f));
    fillTextInBox (g, textPath (fonts.sans, "Mix"), edges (288.0f, 312.0f, 668.0f, 678.0f));
    fillTextInBox (g, textPath (fonts.sans, "Out"), edges (480.0f, 506.0f, 668.0f, 678.0f));
    // The key and the scale knobs either side of the dial, captioned as the volume knobs
    // are: the same letter size, 10 below the knob, centred on it.
    fillTextInBox (g, textPath (fonts.sans, "Key"), edges (75.0f, 100.0f, 488.0f, 501.0f));
    fillTextInBox (g, textPath (fonts.sans, "Scale"), edges (494.0f, 531.0f, 488.0f, 499.0f));
}

juce::Image drawBackground (const Fonts& fonts)
{
    juce::Image image (juce::Image::ARGB, 1200, 1400, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (2.0f));
    g.fillAll (backdrop);
    drawFrame (g);
    drawTitle (g, fonts);
    drawIllustration (g);
    drawCaptions (g, fonts);
    return image;
}

// The dial on a rounded tile of the backdrop, filling the square but for a small margin
// as desktop icons have. Below 64 pixels its lines thicken, up to four times at 16.
juce::Image drawIcon (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const auto side = (float) size;
    const auto tile = juce::Rectangle<float> (side, side).reduced (side / 32.0f);
    g.setColour (backdrop);
    g.fillRoundedRectangle (tile, tile.getWidth() * 0.18f);

    const auto scale = tile.getWidth() * 0.46f / illustrationRadius;
    g.addTransform (juce::AffineTransform::translation (-illustrationCentre.x, -illustrationCentre.y)
                        .scaled (scale)
                        .translated (tile.getCentreX(), tile.getCentreY()));
    drawIllustration (g, juce::jlimit (1.0f, 4.0f, 64.0f / side));
    return image;
}

// Writes beside the target and renames when complete, so a failed run leaves no partial
// picture.
bool writePng (const juce::Image& image, const juce::File& output)
{
    const auto temporary = output.getSiblingFile ("." + output.getFileName() + ".partial");
    {
        juce::FileOutputStream stream (temporary);
        if (! stream.openedOk() || ! stream.setPosition (0) || ! stream.truncate().wasOk() ||
            ! juce::PNGImageFormat().writeImageToStream (image, stream))
        {
            temporary.deleteFile();
            return false;
        }
    }
    if (! temporary.moveFileTo (output))
    {
        temporary.deleteFile();
        return false;
    }
    return true;
}

int written (bool ok, const juce::File& output)
{
    if (! ok)
    {
        std::fprintf (stderr, "morvane-make-background: cannot write %s\n", output.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf ("%s\n", output.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() == 3 && args[0] == "--icon")
    {
        const auto size = args[1].getIntValue();
        if (size < 16 || size > 1024 || args[1] != juce::String (size) || args[2].startsWith ("-"))
        {
            std::fprintf (stderr, "usage: morvane-make-background --icon SIZE OUTPUT.png (SIZE 16 to 1024)\n");
            return 2;
        }
        const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
        return written (writePng (drawIcon (size), output), output);
    }

    juce::File fontDir ("/usr/share/fonts/truetype/dejavu");
    if (const auto at = args.indexOf ("--font-dir"); at >= 0 && at + 1 < args.size())
    {
        fontDir = juce::File::getCurrentWorkingDirectory().getChildFile (args[at + 1]);
        args.removeRange (at, 2);
    }
    if (args.size() != 1 || args[0].startsWith ("-"))
    {
        std::fprintf (stderr, "usage: morvane-make-background OUTPUT.png [--font-dir DIR]\n"
                              "       morvane-make-background --icon SIZE OUTPUT.png\n");
        return 2;
    }

    const Fonts fonts { loadTypeface (fontDir, "DejaVuSans.ttf"), loadTypeface (fontDir, "DejaVuSans-Bold.ttf"),
                        loadTypeface (fontDir, "DejaVuSerif.ttf"), loadTypeface (fontDir, "DejaVuSerif-Bold.ttf") };
    if (fonts.sans == nullptr || fonts.sansBold == nullptr || fonts.serif == nullptr || fonts.serifBold == nullptr)
    {
        std::fprintf (stderr, "morvane-make-background: DejaVu fonts not found in %s (Debian: fonts-dejavu-core)\n",
                      fontDir.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    return written (writePng (drawBackground (fonts), output), output);
}
