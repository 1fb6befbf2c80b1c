#pragma once

#include "editor/HostKeyForwarder.h"
#include "editor/HostedEditorHolder.h"
#include "editor/HostedEditorOwner.h"
#include "editor/PageBridge.h"
#include "editor/PageBrowser.h"
#include "editor/ScanFolderChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VarloProcessor;

// The editor window: the page in an embedded browser, kept in step with the
// processor by a 60 ms poll.
class VarloWebEditor : public juce::AudioProcessorEditor,
                       public HostedEditorOwner,
                       public juce::ChangeListener,
                       public juce::Timer,
                       private PageBridge::Host
{
public:
    explicit VarloWebEditor (VarloProcessor&);
    ~VarloWebEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void releaseHostedEditor (int slotId) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    juce::Point<int> getWindowCap() override;

private:
    // PageBridge::Host
    bool isConfiguredPageShown() override;
    juce::Point<int> getEditorSize() override;
    void setEditorSize (int width, int height) override;
    PageBridge::HostedView getHostedView() override;
    juce::Rectangle<int> getSlotRect() override;
    void syncHostedEditor() override;
    void fitHostedEditor (int maxHeight) override;
    void centreHostedEditor (juce::Rectangle<int>) override;
    void showHostedEditorWithin (std::optional<juce::Rectangle<int>> area, bool hidden) override;
    void hostSpace() override;
    void addScanFolder() override;

    void makeBrowser (const juce::String& address);
    void checkPageArrived();
    void fallBackToInstalledPage (const juce::String& reason);
    void evaluate (const juce::String& script, juce::WebBrowserComponent::EvaluationCallback);

    VarloProcessor& processor;
    varlo::editor::ScanFolderChooser folderChooser { processor };
    varlo::editor::HostKeyForwarder keyForwarder { varlo::editor::makeSystemHostWindowApi() };
    std::unique_ptr<PageBrowser> browser;

    // After the browser: the embedded editor goes before it.
    varlo::editor::HostedEditorHolder hostedEditors { *this, processor };
    int tickCount = 0;
    PageBridge bridge;
    const bool browserAvailable;

    // Until the page shows that it is the editor's page (it defines
    // window.Varlo), the editor watches for a page that never comes: the
    // browser reports a load that fails at once, but not one that never ends
    // (a server that never answers), and a blank editor is worse than the
    // page installed with the program.
    bool pageArrived = false;
    bool fellBack = false;
    int ticksWithoutPage = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarloWebEditor)
};
