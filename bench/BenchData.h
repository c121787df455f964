#pragma once

#include <juce_core/juce_core.h>

#include <fstream>
#include <memory>

// Where a benchmark writes the figures the performance page plots: the folder named on
// its command line, or nowhere when it is run only for its printed tables.
class BenchDataFolder
{
public:
    BenchDataFolder (int argc, char** argv)
        : folder (argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]) : juce::File())
    {
    }

    // A tab-separated file in the folder, or null when there is no folder.
    std::unique_ptr<std::ofstream> open (const char* name) const
    {
        if (folder == juce::File())
            return nullptr;
        folder.createDirectory();
        return std::make_unique<std::ofstream> (folder.getChildFile (name).getFullPathName().toStdString());
    }

private:
    juce::File folder;
};
