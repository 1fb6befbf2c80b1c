#include "catalogue/ScannerPool.h"

namespace varlo::scan
{
// No helper program is started yet: every bundle opens in the host's process.
void killHelpers() {}
int helperCount() { return 0; }

ScanResult scanBundle (int, const juce::String&, int)
{
    return { ScanStatus::noHelper, {} };
}
}
