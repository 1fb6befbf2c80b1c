#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VarloProcessor;

namespace varlo::editor
{
    // Keeps the expanded slot's own plug-in editor embedded in a window, in
    // step with the chain: made when the expanded slot is ready, replaced
    // when the slot or its install changes, closed otherwise, fitted to the
    // height the page allows and centred in the page's rectangle.
    //
    // The hosted editor is a child component of the window. The framework's
    // generic editor, made for an effect without one of its own, gets a
    // native child window of its own instead: a browser in the window is a
    // native window covering it all, and a plain child component would be
    // drawn underneath it. Made after the browser's window, it sits above it,
    // as a real plug-in editor's window does.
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

        juce::AudioProcessorEditor* getHostedEditor() const  { return hostedEditor.get(); }
        int getHostedSlotId() const                           { return hostedSlotId; }
        juce::int64 getHostedSerial() const                   { return hostedSerial; }
        juce::Rectangle<int> getHostedSize() const            { return { hostedSize.x, hostedSize.y }; }
        juce::Rectangle<int> getSlotRect() const              { return slotRect; }

        // Whether the embedded editor has a native window of its own (the
        // generic editor, once the window has one).
        bool isInOwnNativeWindow() const;

    private:
        void createHostedEditor (int slotId, juce::int64 serial);
        void placeEditor (juce::Rectangle<int> boundsInWindow);
        void updateEmbeddedWindows();
        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

        juce::Component& window;
        VarloProcessor& processor;

        std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;
        int hostedSlotId = 0;
        juce::int64 hostedSerial = 0;
        juce::Point<int> hostedSize;            // width, height
        juce::Rectangle<int> slotRect;

        JUCE_DECLARE_NON_COPYABLE (HostedEditorHolder)
    };
}
