/*
 * Builds a processor whose first scan folder holds copies of test effects, optionally sets the
 * page address in the environment, and opens the real editor either as a window of its own or,
 * once open() is called, inside a HostWindow. Tests query the page through eval, which wraps an
 * expression in JSON.stringify, sends it to the editor's PageBrowser and pumps until the answer
 * comes, the browser changes or time runs out. Slot queries read the processor's chain snapshot.
 */
#include "tests/EditorUnderTest.h"

namespace
{
// The window manager's atoms, made before the framework opens its display,
// for every test of the program (see XTree); the connection is held until
// the process ends.
const varlo::test::XTree windowManagerAtoms;
}

namespace varlo::test
{
juce::File installedPage()
{
    // The module's folder's sibling "Resources", then page/index.html inside it.
    return juce::File (VARLO_PLUGIN_MODULE).getParentDirectory().getSiblingFile ("Resources").getChildFile ("page/index.html");
}

// The false drops any URL parameters from the text.
juce::String fileAddress (const juce::File& f) { return juce::URL (f).toString (false); }

//==============================================================================
HostWindow::HostWindow()
{
    setOpaque (true);
    setSize (960, 812);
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
    // Every child gets the whole window, so the editor always fills it.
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
namespace
{
std::optional<ScopedEnv> pageAddress (const EditorSetup& setup)
{
    std::optional<ScopedEnv> env;

    // With no address the optional stays empty and the environment is left as the test set it; the
    // member keeps it for the fixture's life.
    if (setup.address)
        env.emplace ("VARLO_UI_URL", *setup.address);

    return env;
}
}

EditorUnderTest::EditorUnderTest (const EditorSetup& setup)
    : address (pageAddress (setup)),
      kind (setup.kind)
{
    juce::File folder;

    // Each copy replaces the last folder, so only the folder of the last effect goes first.
    for (const auto& effect : setup.effects)
        folder = folderWithCopyOf (effect);

    auto folders = setup.moreFolders;

    // With no effects the folder stays a default File and only the extra folders are scanned.
    if (folder != juce::File())
        folders.insert (0, folder.getFullPathName());

    processor.setScanFolders (folders, setup.useStandard);
    processor.prepareToPlay (48000.0, 512);

    if (setup.beforeOpening)
        setup.beforeOpening (processor);

    // With a host window, no editor exists until open() is called.
    if (setup.inHostWindow)
        hostWindow = std::make_unique<HostWindow>();
    else
        open();
}

EditorUnderTest::~EditorUnderTest()
{
    close();
    // Runs after the editor is deleted, while the processor and host window still exist.
    pump (200);
}

void EditorUnderTest::open()
{
    // A second open() while one is open does nothing.
    if (editor != nullptr)
        return;

    editor.reset (processor.createEditorIfNeeded());

    if (hostWindow != nullptr)
    {
        hostWindow->addAndMakeVisible (*editor);
        // The window takes the editor's size; resized() then gives the editor the whole window.
        hostWindow->setSize (editor->getWidth(), editor->getHeight());
    }
    else
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
}

void EditorUnderTest::close()
{
    editor.reset();
}

PageBrowser* EditorUnderTest::browser() const
{
    // Only direct children are searched, and the first PageBrowser wins.
    if (editor != nullptr)
        for (auto* child : editor->getChildren())
            if (auto* b = dynamic_cast<PageBrowser*> (child))
                return b;

    return nullptr;
}

juce::var EditorUnderTest::eval (const juce::String& expression, int timeoutMs, Answer form)
{
    auto* b = browser();

    if (b == nullptr)
        return {};

    // Undefined becomes null, so stringify gives the text "null" rather than undefined.
    const auto text = "JSON.stringify((function(){var v=(" + expression + ");return v===undefined?null:v;})())";
    const auto script = form == Answer::asItIs
                          ? text
                          : "(" + text + ").replace(/[\\u007f-\\uffff]/g,function(c){return '\\\\u'+('000'+c.charCodeAt(0).toString(16)).slice(-4);})";

    struct Result { bool done = false; juce::var value; };
    // Shared so a callback arriving after the timeout still writes to live memory.
    auto result = std::make_shared<Result>();

    b->evaluateJavascript (script, [result] (juce::WebBrowserComponent::EvaluationResult r)
    {
        result->done = true;

        // An error gives no result, leaving the value void.
        if (const auto* v = r.getResult())
            result->value = juce::JSON::fromString (v->toString());
    });

    // The browser may be replaced meanwhile: its answers then never come.
    pumpUntil ([result, this, b] { return result->done || browser() != b; }, timeoutMs);
    return result->value;
}

bool EditorUnderTest::pageReady()
{
    // Void counts as false, so eval is retried, each try with its own timeout, until the deadline.
    return pumpUntil ([this] { return (bool) eval ("!!(window.Varlo && window.Varlo.applyState)"); }, pageLoadDeadlineMs);
}

bool EditorUnderTest::pageShownFrom (const juce::String& protocol)
{
    // Without the bridge the && chain yields false, whose text never equals a scheme such as
    // "file:".
    return eval ("typeof window.Varlo === 'object' && !!window.Varlo.applyState && location.protocol", 2000).toString() == protocol;
}

int EditorUnderTest::readySlot (size_t index)
{
    const auto s = processor.getChainSnapshot();
    // 0 when the index is past the last slot or that slot is not ready.
    return s.slots.size() > index && s.slots[index].state == slotReady ? s.slots[index].id : 0;
}

std::vector<int> EditorUnderTest::slotIds()
{
    std::vector<int> ids;

    for (const auto& v : processor.getChainSnapshot().slots)
        ids.push_back (v.id);

    return ids;
}

std::vector<int> EditorUnderTest::readySlots()
{
    std::vector<int> ids;

    for (const auto& v : processor.getChainSnapshot().slots)
        if (v.state == slotReady)
            ids.push_back (v.id);

    return ids;
}

const SlotView* EditorUnderTest::slot (int id)
{
    // Kept in a member so the returned pointer stays valid until the next call.
    snapshot = processor.getChainSnapshot();

    for (auto& v : snapshot.slots)
        if (v.id == id)
            return &v;

    return nullptr;
}
}
