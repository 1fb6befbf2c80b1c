// The processor's two scan-folder operations, called by the editor.

#include "processor/VarloProcessor.h"
#include "catalogue/ScanFolders.h"
#include "processor/VarloLog.h"

using namespace varlo::catalogue;

ScanFolders VarloProcessor::getScanFolders() const
{
    // Gathers the editor's view from separate stores: the standard folders, the user's saved
    // folders, and the folders the last walk did not find.
    const auto settings = getScanPathSettings();

    ScanFolders view;
    view.standard = getStandardVst3Folders();
    view.extra = settings.folders;
    view.missing = getMissingFolders();
    view.useStandard = settings.useStandard;
    return view;
}

void VarloProcessor::setScanFolders (const juce::StringArray& folders, bool useStandard)
{
    // The settings start empty, so they hold only the folders passed in, each cleaned and
    // deduplicated by addFolderPath; refused paths are left out.
    ScanPathSettings settings;
    settings.useStandard = useStandard;

    for (const auto& folder : folders)
        addFolderPath (settings.folders, folder);

    settings.save();

    auto line = "scan: folders set - standard folders " + juce::String (useStandard ? "on" : "off")
              + ", " + juce::String (settings.folders.size()) + " added";

    if (! settings.folders.isEmpty())
        line << ": " << escapeForLog (settings.folders.joinIntoString (" | "));

    varloLog (line);

    // Runs after save, which has already cleared the walked bundles.
    requestPluginList();
}
