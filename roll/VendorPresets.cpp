#include "roll/VendorPresets.h"

// No vendor preset finder is built in yet: there are no candidates, and the
// instance is left untouched.
PresetChoice tryVendorPresets (TrialSession&, const juce::PluginDescription&, juce::Random&)
{
    return {};
}
