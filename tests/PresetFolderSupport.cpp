/*
 * Builds test files under this process's temporary folder: it points the machine-wide root there
 * and writes files and symbolic links after making their parent folders. Each failure is reported
 * through the test with the file's full path, not thrown, so the test goes on to its other checks.
 */
#include "tests/PresetFolderSupport.h"
#include "processor/Platform.h"

#include <gtest/gtest.h>

namespace varlo::test
{
juce::File tempFile (const juce::String& relativePath)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (relativePath);
}

juce::File pointMachineRootAtTemp()
{
    const auto root = tempFile ("machine");
    root.createDirectory();
    varlo::platform::setMachineRoot (root);
    return root;
}

void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // The parent folders are made first so a file can be written at any depth below a folder that
    // does not exist yet.
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
}

void writeFile (const juce::File& file, const juce::String& text)
{
    writeFile (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

void link (const juce::File& at, const juce::File& target)
{
    at.getParentDirectory().createDirectory();
    // Passing false means an item that already stands at `at` is not replaced, so the link fails
    // and the test reports it.
    EXPECT_TRUE (juce::File::createSymbolicLink (at, target.getFullPathName(), false)) << at.getFullPathName();
}
}
