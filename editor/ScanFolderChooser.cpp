/*
 * Adds a folder the user picks to the processor's extra scan folders. addScanFolder makes one
 * dialog through the maker, keeps it in `chooser` and launches it; the answer reaches folderChosen
 * through a weak reference, and the dialog is released by a message posted afterwards.
 * folderChosen drops a cancelled or non-folder answer, appends the path unless an equal folder is
 * listed, then writes the list back with the standard-folders flag unchanged.
 */
#include "editor/ScanFolderChooser.h"

#include "processor/Platform.h"
#include "processor/VarloProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace varlo::editor
{
namespace
{
    class NativeFolderDialog final : public FolderDialog
    {
    public:
        void launch (std::function<void (const juce::File&)> done) override
        {
            // On cancel fc.getResult() is an empty File, which folderChosen rejects.
            chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                 [answer = std::move (done)] (const juce::FileChooser& fc) { answer (fc.getResult()); });
        }

    private:
        juce::FileChooser chooser { "Where are your plug-ins?",
                                    juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                    juce::String(), true, false, nullptr };
    };
}

std::unique_ptr<FolderDialog> makeNativeFolderDialog()
{
    return std::make_unique<NativeFolderDialog>();
}

ScanFolderChooser::ScanFolderChooser (VarloProcessor& p, DialogMaker maker)
    : processor (p), makeDialog (std::move (maker))
{
}

ScanFolderChooser::~ScanFolderChooser() = default;

void ScanFolderChooser::addScanFolder()
{
    // While a dialog is open or waiting for deletion, the command does nothing.
    if (chooser != nullptr)
        return;

    chooser = makeDialog();

    // A maker that returns null leaves no dialog, so the next command tries again.
    if (chooser == nullptr)
        return;

    chooser->launch ([weak = juce::WeakReference<ScanFolderChooser> (this)] (const juce::File& folder)
    {
        if (weak == nullptr)
            return;

        weak->folderChosen (folder);

        // The dialog is still running the callback that brought this answer.
        juce::MessageManager::callAsync ([weak]
        {
            // Reset here, the dialog is destroyed only after its own callback has returned.
            if (weak != nullptr)
                weak->chooser.reset();
        });
    });
}

void ScanFolderChooser::folderChosen (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;

    const auto current = processor.getScanFolders();
    const auto path = folder.getFullPathName();
    // A copy of the extra folders; the flag read with them is passed back as it was.
    auto folders = current.extra;

    // Two names that differ only in case are two folders where the file
    // system says so.
    const auto present = std::any_of (folders.begin(), folders.end(),
                                      [&] (const juce::String& f) { return platform::sameFolderPath (f, path); });

    if (! present)
        folders.add (path);

    // Saved and listed again even when the folder was there already.
    processor.setScanFolders (folders, current.useStandard);
}
}
