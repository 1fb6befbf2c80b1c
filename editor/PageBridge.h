#pragma once

#include "processor/VarloProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The conversation with the page: every tick the whole state goes in and the
// page's queued commands come back as the poll's answer. The bridge holds no
// browser; the editor evaluates the scripts it builds and hands it the answers,
// so the state, the scripts and the dispatcher can be exercised on their own.
class PageBridge
{
public:
    // The embedded plug-in editor as the state shows it.
    struct HostedView
    {
        int slotId = 0;
        bool exists = false;
        int width = 0, height = 0;
    };

    // What the bridge needs from the editor window around it.
    struct Host
    {
        virtual ~Host() = default;

        // True while the browser shows the configured page: only then are
        // commands obeyed and the list, preset names and folders sent.
        virtual bool isConfiguredPageShown() = 0;

        virtual juce::Point<int> getWindowCap() = 0;
        virtual juce::Point<int> getEditorSize() = 0;
        virtual void setEditorSize (int width, int height) = 0;

        virtual HostedView getHostedView() = 0;
        virtual juce::Rectangle<int> getSlotRect() = 0;
        virtual void syncHostedEditor() = 0;
        virtual void fitHostedEditor (int maxHeight) = 0;
        virtual void centreHostedEditor (juce::Rectangle<int>) = 0;

        // The part of the window the embedded editor may cover (none given:
        // all of it), and whether the page has something over its place.
        virtual void showHostedEditorWithin (std::optional<juce::Rectangle<int>> area, bool hidden) = 0;

        virtual void hostSpace() = 0;
        virtual void addScanFolder() = 0;
    };

    // Everything the state object is made from, read once per tick.
    struct StateInputs
    {
        juce::Point<int> cap;
        ChainSnapshot chain;
        MatchStatus match;
        ListStatus list;
        varlo::catalogue::ScanFolders scan;
        int presetVersion = 0;
        int presetCount = 0;
        int maxSlots = 8;
        HostedView hosted;
    };

    PageBridge (VarloProcessor&, Host&);

    static juce::var buildState (const StateInputs&);
    juce::var buildState();

    // The whole of the one-line JSON the editor sends.
    static juce::String toJson (const juce::var&);

    static juce::String buildPollScript (const juce::String& stateJson, bool insideHost);
    juce::String buildPollScript();

    // The push scripts, when one is due this tick.
    std::optional<juce::String> pushPluginList();
    std::optional<juce::String> pushPresetList();
    static juce::String pluginListScript (int version, const juce::Array<juce::PluginDescription>&);

    void handlePollResult (const juce::String& answer);

    // The largest editor size for a display's user area.
    static juce::Point<int> capForUserArea (juce::Rectangle<int> userArea);

    bool isListRequested() const noexcept     { return listRequested; }
    bool arePresetsRequested() const noexcept { return presetsRequested; }

private:
    void dispatch (const juce::var& command);
    void removeScanFolder (const juce::String& path);
    void useStandardFolders (bool on);
    void handleSlotReport (const juce::var& slot);
    static std::optional<juce::Rectangle<int>> readRectangle (const juce::var& object, juce::Rectangle<int> limits);
    void handleContentReport (const juce::var& content);

    VarloProcessor& processor;
    Host& host;

    bool listRequested = false;
    int lastListVersion = -1;
    bool presetsRequested = false;
    int lastPresetVersion = -1;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
