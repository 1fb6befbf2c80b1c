#include "editor/HostedEditorHolder.h"

#include "processor/VarloLog.h"
#include "processor/VarloProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>

namespace varlo::editor
{
HostedEditorHolder::HostedEditorHolder (juce::Component& w, VarloProcessor& p)
    : window (w), processor (p)
{
}

HostedEditorHolder::~HostedEditorHolder()
{
    closeHostedEditor();
}

void HostedEditorHolder::syncHostedEditor()
{
    const auto snapshot = processor.getChainSnapshot();

    if (snapshot.expandedSlotId == 0)
        return closeHostedEditor();

    const auto view = std::find_if (snapshot.slots.begin(), snapshot.slots.end(),
                                    [&] (const SlotView& s) { return s.id == snapshot.expandedSlotId; });

    if (view == snapshot.slots.end() || view->state != slotReady || ! view->loaded)
        return closeHostedEditor();

    if (view->id != hostedSlotId || view->installSerial != hostedSerial || hostedEditor == nullptr)
        createHostedEditor (view->id, view->installSerial);
}

void HostedEditorHolder::createHostedEditor (int slotId, juce::int64 serial)
{
    closeHostedEditor();

    auto* plugin = processor.getSlotPlugin (slotId);

    if (plugin == nullptr)
        return;

    const auto hasOwnEditor = plugin->hasEditor();
    varloLog ("editor: create begin slot " + juce::String (slotId) + " " + inQuotes (plugin->getName())
              + " (hasEditor=" + juce::String (hasOwnEditor ? 1 : 0) + ")");

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (hasOwnEditor)
        editor.reset (plugin->createEditorIfNeeded());

    const auto generic = editor == nullptr;

    if (generic)
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (*plugin);

    varloLog ("editor: create ok slot " + juce::String (slotId) + " " + juce::String (editor->getWidth())
              + "x" + juce::String (editor->getHeight()));

    if (editor->getWidth() < 1 || editor->getHeight() < 1)
        editor->setSize (760, 480);

    if (generic && window.getPeer() != nullptr)
    {
        // Its own native window inside the window's, made now, so above every
        // native window made before it.
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0, window.getPeer()->getNativeHandle());
        editor->setVisible (true);
    }
    else
    {
        window.addAndMakeVisible (*editor);
    }

    hostedEditor = std::move (editor);
    hostedEditor->addComponentListener (this);
    hostedSlotId = slotId;
    hostedSerial = serial;
    hostedSize = { hostedEditor->getWidth(), hostedEditor->getHeight() };

    updateEmbeddedWindows();
}

void HostedEditorHolder::closeHostedEditor()
{
    if (hostedEditor != nullptr)
    {
        hostedEditor->removeComponentListener (this);

        if (hostedEditor->isOnDesktop())
            hostedEditor->removeFromDesktop();

        window.removeChildComponent (hostedEditor.get());
        hostedEditor.reset();
    }

    hostedSlotId = 0;
    hostedSerial = 0;
    hostedSize = {};
    slotRect = {};
}

void HostedEditorHolder::releaseHostedEditor (int slotId)
{
    if (hostedEditor != nullptr && slotId == hostedSlotId)
        closeHostedEditor();
}

void HostedEditorHolder::fitHostedEditor (int maxH)
{
    if (hostedEditor == nullptr || maxH <= 0 || ! hostedEditor->isResizable())
        return;

    const auto width = hostedEditor->getWidth();
    const auto height = hostedEditor->getHeight();

    if (height <= 0 || height <= maxH)
        return;

    const auto targetHeight = juce::jmax (maxH, 120);
    const auto newWidth = juce::jmax (0, (int) std::nearbyint ((double) width / (double) height * (double) targetHeight));

    // The size recorded before: the listener records the new one as soon as
    // the bounds change.
    const auto before = hostedSize;
    hostedEditor->setBounds (hostedEditor->getX(), hostedEditor->getY(), newWidth, targetHeight);

    const juce::Point<int> size { hostedEditor->getWidth(), hostedEditor->getHeight() };

    if (size != before)
    {
        varloLog ("editor: slot " + juce::String (hostedSlotId) + " asked to fit " + juce::String (targetHeight)
                  + "px, became " + juce::String (size.x) + "x" + juce::String (size.y));
        hostedSize = size;
    }

    updateEmbeddedWindows();
}

void HostedEditorHolder::centreHostedEditor (juce::Rectangle<int> r)
{
    slotRect = r;

    if (hostedEditor == nullptr)
        return;

    const auto w = hostedSize.x, h = hostedSize.y;

    if (w > 0 && h > 0)
        placeEditor ({ r.getX() + r.getWidth() / 2 - w / 2, r.getY() + r.getHeight() / 2 - h / 2, w, h });
    else
        placeEditor (r);

    updateEmbeddedWindows();
}

bool HostedEditorHolder::isInOwnNativeWindow() const
{
    return hostedEditor != nullptr && hostedEditor->isOnDesktop();
}

void HostedEditorHolder::placeEditor (juce::Rectangle<int> boundsInWindow)
{
    if (! isInOwnNativeWindow())
        return hostedEditor->setBounds (boundsInWindow);

    // A native child window is placed in its parent window's terms, and the
    // window need not fill its native window.
    auto* peer = window.getPeer();
    const auto inPeer = peer != nullptr ? peer->getComponent().getLocalArea (&window, boundsInWindow) : boundsInWindow;
    hostedEditor->setBounds (inPeer);
}

// The framework's hosted editors on this system show the plug-in's own
// window through an embedding component that follows a change of its own
// size only: after a move it has to be told, or the plug-in's window stays
// where it was.
void HostedEditorHolder::updateEmbeddedWindows()
{
    if (hostedEditor == nullptr)
        return;

    std::function<void (juce::Component&)> update = [&] (juce::Component& c)
    {
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (&c))
            embedded->updateEmbeddedBounds();

        for (auto* child : c.getChildren())
            update (*child);
    };

    update (*hostedEditor);
}

void HostedEditorHolder::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    if (&c != hostedEditor.get() || ! wasResized)
        return;

    const juce::Point<int> size { c.getWidth(), c.getHeight() };

    if (size.x > 0 && size.y > 0 && size != hostedSize)
        hostedSize = size;
}
}
