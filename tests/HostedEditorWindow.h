#pragma once

// The editor as a host shows it: a child of the host's own window, over a
// processor whose only scan folder holds a copy of one test effect. For the
// browser test program (a display, and the browser's child process).

#include "editor/PageBrowser.h"
#include "processor/VarloProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace varlo::test
{
// The page installed beside the plug-in's module, and a file's address.
juce::File installedPage();
juce::String fileAddress (const juce::File&);

// The host's window. The editor fills it; a request to close it (what a
// window manager sends when the user clicks the close box) goes to
// onCloseRequest.
class HostWindow : public juce::Component
{
public:
    HostWindow();
    ~HostWindow() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void userTriedToCloseWindow() override;

    std::function<void()> onCloseRequest;
};

class HostedEditorWindow
{
public:
    // The folder "effects" in the temporary folder holds a copy of the
    // module's bundle and is the processor's only scan folder.
    explicit HostedEditorWindow (const juce::File& module);
    ~HostedEditorWindow();

    // Opens the editor as a host does (the processor's active editor) in the
    // host window, sized to it; closes (deletes) it.
    void open();
    void close();
    bool isOpen() const { return editor != nullptr; }

    // The editor's browser: it replaces it when it falls back to another page.
    PageBrowser* browser() const;

    // What an expression gives in the page (its JSON text parsed), or void
    // when there is no answer in time.
    juce::var eval (const juce::String& expression, int timeoutMs = 10000);

    // Whether the editor's page is shown (it defines window.Varlo) from an
    // address with the given scheme ("file:", "https:").
    bool pageShownFrom (const juce::String& protocol);

    // The id of the slot at that place once it is ready, else 0.
    int readySlot (int index);

    VarloProcessor processor;
    HostWindow window;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
}
