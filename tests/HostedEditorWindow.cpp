/*
 * Puts the plug-in's editor into a desktop window as a host would, and lets the browser test
 * program query the page it shows. The constructor copies the module's bundle into a temporary
 * "effects" folder, makes that the processor's only scan folder, and prepares the processor at 48
 * kHz with 512-sample blocks. open creates the editor once and sizes the host window to it.
 * browser finds the editor's current PageBrowser child. eval runs an expression in that browser
 * and pumps the message loop until an answer comes, the browser is replaced, or the time runs out.
 */
#include "tests/HostedEditorWindow.h"
#include "tests/TestSupport.h"

namespace varlo::test
{
juce::File installedPage()
{
    // Found from the module's folder: that folder's sibling "Resources", then page/index.html
    // inside it.
    return juce::File (VARLO_PLUGIN_MODULE).getParentDirectory().getSiblingFile ("Resources").getChildFile ("page/index.html");
}

// Passing false leaves any URL parameters out of the text.
juce::String fileAddress (const juce::File& f) { return juce::URL (f).toString (false); }

//==============================================================================
HostWindow::HostWindow()
{
    // Opaque is correct because paint fills the whole window black.
    setOpaque (true);
    setSize (960, 812);
    // The close button makes a window manager's close request reach userTriedToCloseWindow.
    addToDesktop (juce::ComponentPeer::windowHasCloseButton);
    setVisible (true);
}

HostWindow::~HostWindow()
{
    removeFromDesktop();
}

void HostWindow::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void HostWindow::resized()
{
    // Each child, in practice the editor, is given the whole window.
    for (auto* child : getChildren())
        child->setBounds (getLocalBounds());
}

void HostWindow::userTriedToCloseWindow()
{
    // With no handler set, a close request does nothing and the window stays.
    if (onCloseRequest != nullptr)
        onCloseRequest();
}

//==============================================================================
HostedEditorWindow::HostedEditorWindow (const juce::File& module)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("effects");
    // Three parent steps up from the module file give the bundle folder that holds it.
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    folder.createDirectory();
    // The copy keeps the bundle's own name, so a scan of the folder sees the same bundle.
    bundle.copyDirectoryTo (folder.getChildFile (bundle.getFileName()));
    processor.setScanFolders ({ folder.getFullPathName() }, false);
    processor.prepareToPlay (48000.0, 512);
}

HostedEditorWindow::~HostedEditorWindow()
{
    close();
    // Closing comes first, then 200 ms of pumping, so messages posted while the editor is deleted
    // run while the processor and window members still exist.
    pump (200);
}

void HostedEditorWindow::open()
{
    // Calling open again does nothing while an editor is open.
    if (editor != nullptr)
        return;

    // createEditorIfNeeded makes this the processor's active editor; the unique_ptr owns it until
    // close.
    editor.reset (processor.createEditorIfNeeded());
    window.addAndMakeVisible (*editor);
    window.setSize (editor->getWidth(), editor->getHeight());
}

void HostedEditorWindow::close()
{
    editor.reset();
}

PageBrowser* HostedEditorWindow::browser() const
{
    // Only the editor's direct children are searched; with no editor or no browser child, the
    // result is nullptr.
    if (editor != nullptr)
        for (auto* child : editor->getChildren())
            if (auto* b = dynamic_cast<PageBrowser*> (child))
                return b;

    return nullptr;
}

juce::var HostedEditorWindow::eval (const juce::String& expression, int timeoutMs)
{
    auto* b = browser();

    if (b == nullptr)
        return {};

    // The answer is shared with the callback, so a reply arriving after a time-out writes to a
    // live object instead of this call's stack.
    struct Answer { bool done = false; juce::var value; };
    auto answer = std::make_shared<Answer>();

    // The expression runs inside a function whose undefined result becomes null, so JSON.stringify
    // always yields text; that text is parsed back with JSON::fromString.
    b->evaluateJavascript ("JSON.stringify((function(){var v=(" + expression + ");return v===undefined?null:v;})())",
                           [answer] (juce::WebBrowserComponent::EvaluationResult r)
                           {
                               answer->done = true;

                               // A failed evaluation marks the answer done but leaves its value
                               // void.
                               if (const auto* v = r.getResult())
                                   answer->value = juce::JSON::fromString (v->toString());
                           });

    // The browser may be replaced meanwhile: its answers then never come.
    pumpUntil ([answer, this, b] { return answer->done || browser() != b; }, timeoutMs);
    return answer->value;
}

bool HostedEditorWindow::pageShownFrom (const juce::String& protocol)
{
    // If window.Varlo is not an object, the && gives false, which never equals a protocol text
    // such as "file:".
    return eval ("typeof window.Varlo === 'object' && location.protocol", 2000).toString() == protocol;
}

int HostedEditorWindow::readySlot (int index)
{
    const auto s = processor.getChainSnapshot();
    // An index past the end, or a slot that is not ready, gives 0.
    return (int) s.slots.size() > index && s.slots[(size_t) index].state == slotReady ? s.slots[(size_t) index].id : 0;
}
}
