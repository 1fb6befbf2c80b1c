#pragma once

// The real editor, its page in the framework's browser, over a processor
// whose scan folder holds copies of test effects. For the browser test
// program (a display, and the browser's child process).

#include "tests/TestSupport.h"
#include "editor/PageBrowser.h"
#include "processor/VarloProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

// After the framework's and the test library's headers: Xlib's macros would
// clash with their names.
#include "tests/XWindowTree.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace varlo::test
{
// How long a page may take to come up. A local page is up within a second or
// two; on a machine busy with other builds and browsers, starting the browser
// and loading can take long enough for the editor to give up on the first
// load and show its installed page instead, which takes as long again.
constexpr int pageLoadDeadlineMs = 60000;

// The page installed beside the plug-in's module, and a file's address.
juce::File installedPage();
juce::String fileAddress (const juce::File&);

// A server on this machine that takes connections and never answers, at the
// address of the built-in page.
struct SilentServer
{
    SilentServer() { listening = socket.createListener (0, "127.0.0.1"); }

    juce::String address() const
    {
        return "http://127.0.0.1:" + juce::String (socket.getBoundPort()) + "/varlo/ui/index.html?plugin=1";
    }

    juce::StreamingSocket socket;
    bool listening = false;
};

// A host's window. The editor fills it; a request to close it (what a window
// manager sends when the user clicks the close box) goes to onCloseRequest.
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

struct EditorSetup
{
    // The test effects (bundles or module files) copied into the folder
    // "effects" in the temporary folder, the processor's first scan folder;
    // the folders after it, and whether the standard ones count too.
    std::vector<juce::File> effects { bundleOf (Effect::gain) };
    juce::StringArray moreFolders;
    bool useStandard = false;

    // The page's address (VARLO_UI_URL) for the life of the editor under
    // test; none: whatever the test has set.
    std::optional<juce::String> address;

    // The kind of program the processor runs in.
    juce::AudioProcessor::WrapperType kind = juce::AudioProcessor::wrapperType_Undefined;

    // What happens to the processor before the editor first opens.
    std::function<void (VarloProcessor&)> beforeOpening;

    // Opened at once as a window of its own, or only by open(), inside a
    // host's window.
    bool inHostWindow = false;

    // For a setup in one expression.
    EditorSetup& withEffect (const juce::File& bundleOrModule)  { effects = { bundleOrModule }; return *this; }
    EditorSetup& withAddress (const juce::String& a)            { address = a; return *this; }
    EditorSetup& withBeforeOpening (std::function<void (VarloProcessor&)> f) { beforeOpening = std::move (f); return *this; }
    EditorSetup& openedInAHostWindow()                          { inHostWindow = true; return *this; }
};

class EditorUnderTest
{
public:
    explicit EditorUnderTest (const EditorSetup& = {});
    ~EditorUnderTest();

    // Opens the editor as a host does (the processor's active editor): in
    // the host's window, which takes its size, or else as a window of its
    // own; closes (deletes) it.
    void open();
    void close();
    bool isOpen() const { return editor != nullptr; }

    // The editor's browser: it replaces it when it falls back to another page.
    PageBrowser* browser() const;

    // What an expression gives in the page, its JSON text parsed; void on an
    // error, without an answer in time, or when the browser was replaced
    // meanwhile. The text comes back in ASCII unless asked for as it is.
    enum class Answer { inAscii, asItIs };
    juce::var eval (const juce::String& expression, int timeoutMs = 10000, Answer = Answer::inAscii);

    // Waits until the editor's page is up (its bridge is there).
    bool pageReady();

    // Whether the editor's page is shown, from an address with the given
    // scheme ("file:", "https:").
    bool pageShownFrom (const juce::String& protocol);

    // The id of the slot at that place once it is ready, else 0; the ids of
    // all slots, and of the ready ones; a slot's view, or null.
    int readySlot (size_t index);
    std::vector<int> slotIds();
    std::vector<int> readySlots();
    const SlotView* slot (int id);

private:
    // The kind of the next processor made on this thread; the framework
    // keeps it for every later one, so the fixture puts it back after its own.
    struct NextProcessorKind
    {
        explicit NextProcessorKind (juce::AudioProcessor::WrapperType kind) { juce::AudioProcessor::setTypeOfNextNewPlugin (kind); }
    };

    std::optional<ScopedEnv> address;
    NextProcessorKind kind;

public:
    // Made before the framework's first window, whose atoms it makes.
    XTree x;

    VarloProcessor processor;
    std::unique_ptr<HostWindow> hostWindow;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

private:
    NextProcessorKind nextIsUndefined { juce::AudioProcessor::wrapperType_Undefined };
    ChainSnapshot snapshot;

    JUCE_DECLARE_NON_COPYABLE (EditorUnderTest)
};
}
