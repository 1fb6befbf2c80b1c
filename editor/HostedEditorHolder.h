#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class VarloProcessor;

namespace varlo::editor
{
    // Keeps the expanded slot's own plug-in editor embedded in a window, in
    // step with the chain: made when the expanded slot is ready, replaced
    // when the slot or its install changes, closed otherwise, fitted to the
    // height the page allows and centred in the page's rectangle.
    //
    // A browser in the window is a native window covering it all, so the
    // hosted editor is shown through a native child window of its own, the
    // frame, made after the browser's and so above it. The frame covers only
    // the part of the editor that may show: the part inside the area the page
    // allows (its visible chain column) and inside the window; X clips the
    // editor's own windows to it. Until the page has given the editor's place
    // (an empty rectangle is none), and while it has something over it (a
    // dialog), the frame is hidden.
    //
    // Rectangles are in the window's coordinates. Message thread only.
    class HostedEditorHolder : private juce::ComponentListener
    {
    public:
        HostedEditorHolder (juce::Component& window, VarloProcessor&);
        ~HostedEditorHolder() override;

        void syncHostedEditor();
        void fitHostedEditor (int maxH);
        void centreHostedEditor (juce::Rectangle<int> slotRectangle);
        void closeHostedEditor();
        void releaseHostedEditor (int slotId);

        // Where the editor may show: the part of the window the page lets it
        // cover (none given: the whole window), and whether the page has
        // something over its place, which hides it.
        void setShownArea (std::optional<juce::Rectangle<int>> area, bool hiddenByPage);

        // Puts the editor above the window's other native windows again,
        // after one of them (the browser's) was made anew.
        void keepOnTop();

        juce::AudioProcessorEditor* getHostedEditor() const  { return hostedEditor.get(); }
        int getHostedSlotId() const                           { return hostedSlotId; }
        juce::int64 getHostedSerial() const                   { return hostedSerial; }
        juce::Rectangle<int> getHostedSize() const            { return { hostedSize.x, hostedSize.y }; }
        juce::Rectangle<int> getSlotRect() const              { return slotRect; }

        // Where the whole editor is, and the part of it that shows (empty
        // while it is hidden).
        juce::Rectangle<int> getEditorBounds() const          { return editorBounds; }
        juce::Rectangle<int> getShownBounds() const;

    private:
        void createHostedEditor (int slotId, juce::int64 serial);
        juce::ComponentPeer* attachFrame();
        void detachFrame();
        void placeEditor();
        juce::Rectangle<int> shownPart() const;
        void updateEmbeddedWindows();
        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

        juce::Component& window;
        VarloProcessor& processor;

        // Declared before the editor it holds, so it is gone after it.
        juce::Component frame;
        void* frameParent = nullptr;

        std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;
        int hostedSlotId = 0;
        juce::int64 hostedSerial = 0;
        juce::Point<int> hostedSize;            // width, height
        juce::Rectangle<int> slotRect;
        juce::Rectangle<int> editorBounds;

        std::optional<juce::Rectangle<int>> shownArea;
        bool hiddenByPage = false;

        JUCE_DECLARE_NON_COPYABLE (HostedEditorHolder)
    };
}
