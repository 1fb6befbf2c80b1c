#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class VarloProcessor;

namespace varlo::editor
{
    // The dialog that asks the user for one folder.
    class FolderDialog
    {
    public:
        virtual ~FolderDialog() = default;

        // Opens the dialog and returns at once; `done` is called later on the
        // message thread with the answer (an empty file when cancelled).
        // Destroying the dialog first means no answer.
        virtual void launch (std::function<void (const juce::File&)> done) = 0;
    };

    // The system's own folder dialog, through the framework's FileChooser.
    std::unique_ptr<FolderDialog> makeNativeFolderDialog();

    // The "addScanFolder" command: asks for a folder and makes it one of the
    // user's scan folders. One dialog at a time; the dialog is deleted by a
    // message posted after its answer, never inside its own callback. An
    // answer that comes after this object is gone does nothing.
    // Message thread only.
    class ScanFolderChooser
    {
    public:
        using DialogMaker = std::function<std::unique_ptr<FolderDialog>()>;

        explicit ScanFolderChooser (VarloProcessor&, DialogMaker = makeNativeFolderDialog);
        ~ScanFolderChooser();

        void addScanFolder();

        // Whether a dialog is open or waiting for its deletion (a new command
        // is ignored meanwhile).
        bool isChoosing() const { return chooser != nullptr; }

    private:
        void folderChosen (const juce::File&);

        VarloProcessor& processor;
        DialogMaker makeDialog;
        std::unique_ptr<FolderDialog> chooser;

        JUCE_DECLARE_WEAK_REFERENCEABLE (ScanFolderChooser)
        JUCE_DECLARE_NON_COPYABLE (ScanFolderChooser)
    };
}
