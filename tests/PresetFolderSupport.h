#pragma once

#include "tests/TestSupport.h"

namespace varlo::test
{
// Points the folders that are shared by every user at a temporary root of
// this process's own (the user's folders follow the sandboxed HOME); returns
// that root.
juce::File pointMachineRootAtTemp();

// A file of this process's temporary folder.
juce::File tempFile (const juce::String& relativePath);

// Writes a file and the folders above it; the test fails when it cannot.
void writeFile (const juce::File&, const juce::String& text);
void writeFile (const juce::File&, const juce::MemoryBlock& bytes);

// Makes a symbolic link to `target` at `at`.
void link (const juce::File& at, const juce::File& target);
}
