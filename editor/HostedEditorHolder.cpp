#include "editor/HostedEditorHolder.h"

#include "processor/VarloLog.h"
#include "processor/VarloProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>
#include <limits>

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

    hostedEditor = std::move (editor);
    hostedSlotId = slotId;
    hostedSerial = serial;
    hostedSize = { hostedEditor->getWidth(), hostedEditor->getHeight() };
    editorBounds = hostedEditor->getLocalBounds();

    hostedEditor->setTopLeftPosition (0, 0);
    attachFrame();
    hostedEditor->addComponentListener (this);
    placeEditor();
}

void HostedEditorHolder::closeHostedEditor()
{
    if (hostedEditor != nullptr)
    {
        hostedEditor->removeComponentListener (this);
        frame.removeChildComponent (hostedEditor.get());
        hostedEditor.reset();
    }

    if (frame.isOnDesktop())
        frame.removeFromDesktop();

    frameParent = nullptr;
    hostedSlotId = 0;
    hostedSerial = 0;
    hostedSize = {};
    slotRect = {};
    editorBounds = {};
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
    hostedEditor->setSize (newWidth, targetHeight);

    const juce::Point<int> size { hostedEditor->getWidth(), hostedEditor->getHeight() };

    if (size != before)
    {
        varloLog ("editor: slot " + juce::String (hostedSlotId) + " asked to fit " + juce::String (targetHeight)
                  + "px, became " + juce::String (size.x) + "x" + juce::String (size.y));
        hostedSize = size;
    }
}

void HostedEditorHolder::centreHostedEditor (juce::Rectangle<int> r)
{
    slotRect = r;

    if (hostedEditor == nullptr)
        return;

    // No place: hidden where it is until the page gives one.
    if (r.isEmpty())
        return placeEditor();

    const auto w = hostedSize.x, h = hostedSize.y;

    if (w > 0 && h > 0)
    {
        // In 64 bits: the rectangle is the page's, and its far edge need not
        // be a 32-bit number.
        const auto x = (juce::int64) r.getX() + r.getWidth() / 2 - w / 2;
        const auto y = (juce::int64) r.getY() + r.getHeight() / 2 - h / 2;
        const auto limit = [] (juce::int64 v, int size)
        {
            return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max() - size, v);
        };

        editorBounds = { limit (x, w), limit (y, h), w, h };
        placeEditor();
    }
    else
    {
        // Takes the rectangle itself: the listener places it once resized.
        editorBounds = r;
        hostedEditor->setSize (r.getWidth(), r.getHeight());
        placeEditor();
    }
}

void HostedEditorHolder::setShownArea (std::optional<juce::Rectangle<int>> area, bool hidden)
{
    shownArea = area;
    hiddenByPage = hidden;

    // Also when neither changed: the window's native window may have changed
    // its size without the window.
    placeEditor();
}

void HostedEditorHolder::keepOnTop()
{
    // A native window made again goes above its siblings.
    if (frame.isOnDesktop())
        detachFrame();

    placeEditor();
}

juce::Rectangle<int> HostedEditorHolder::getShownBounds() const
{
    if (hostedEditor == nullptr || ! frame.isOnDesktop() || ! frame.isVisible())
        return {};

    return shownPart();
}

juce::Rectangle<int> HostedEditorHolder::shownPart() const
{
    // Not before the page has said where it goes: until then it would sit
    // over whatever the page shows at the window's corner.
    if (slotRect.isEmpty())
        return {};

    auto windowArea = window.getLocalBounds();

    // A host may size the window's native window and the window apart for a
    // while (it answers a resize later, or with another size): the editor
    // shows only where both are, so X never clips it, and no part of it
    // that X clipped is revealed later unpainted.
    if (auto* peer = window.getPeer())
        windowArea = windowArea.getIntersection (window.getLocalArea (&peer->getComponent(), peer->getComponent().getLocalBounds()));

    return editorBounds.getIntersection (shownArea.value_or (windowArea)).getIntersection (windowArea);
}

juce::ComponentPeer* HostedEditorHolder::attachFrame()
{
    auto* peer = window.getPeer();

    // A child of the window's own native window, made again when that one
    // changed.
    if (peer != nullptr && (! frame.isOnDesktop() || frameParent != peer->getNativeHandle()))
    {
        if (frame.isOnDesktop())
            detachFrame();

        frame.setVisible (false);
        frame.addToDesktop (0, peer->getNativeHandle());
        frameParent = peer->getNativeHandle();
    }

    // Into a frame that is a native window already where there is one, as
    // into a window: an effect's own editor attaches its window when it is
    // first shown.
    if (hostedEditor != nullptr && hostedEditor->getParentComponent() != &frame)
        frame.addAndMakeVisible (*hostedEditor);

    return peer;
}

void HostedEditorHolder::detachFrame()
{
    // X destroys a window with all its children: an effect's own window
    // inside the frame must leave it first (its embedding window then waits
    // on the root window) and come back into the new one.
    if (hostedEditor != nullptr)
        frame.removeChildComponent (hostedEditor.get());

    frame.removeFromDesktop();
    frameParent = nullptr;
}

void HostedEditorHolder::placeEditor()
{
    if (hostedEditor == nullptr)
        return;

    auto* peer = attachFrame();

    if (peer == nullptr)
    {
        frame.setVisible (false);
        return;
    }

    const auto shown = shownPart();

    if (hiddenByPage || shown.isEmpty())
    {
        frame.setVisible (false);
        return;
    }

    // A native child window is placed in its parent window's terms, and the
    // window need not fill its native window.
    const auto frameBounds = peer->getComponent().getLocalArea (&window, shown);
    const auto editorPosition = editorBounds.getPosition() - shown.getPosition();

    if (frame.isVisible() && frame.getBounds() == frameBounds && hostedEditor->getPosition() == editorPosition)
        return;

    frame.setBounds (frameBounds);
    hostedEditor->setTopLeftPosition (editorPosition);
    frame.setVisible (true);
    frame.repaint();
    updateEmbeddedWindows();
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

    // The editor changed its size: the frame follows, centred as before.
    if (! slotRect.isEmpty() && size.x > 0 && size.y > 0)
    {
        centreHostedEditor (slotRect);
    }
    else
    {
        editorBounds.setSize (size.x, size.y);
        placeEditor();
    }
}
}
