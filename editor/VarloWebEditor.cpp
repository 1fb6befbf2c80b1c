#include "editor/VarloWebEditor.h"
#include "editor/BrowserPlatform.h"
#include "editor/PageAddress.h"
#include "processor/VarloLog.h"
#include "processor/VarloProcessor.h"

VarloWebEditor::VarloWebEditor (VarloProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      bridge (p, *this),
      browserAvailable (varlo::browser::isBrowserAvailable())
{
    setOpaque (true);

    if (! browserAvailable)
        varloLog ("editor: the browser libraries did not load - " + varlo::browser::missingBrowserText());

    makeBrowser (varlo::page::withStamp (varlo::page::configuredAddress(), varlo::page::buildStamp()));

    setResizable (true, true);
    setResizeLimits (520, 380, 2600, 1700);
    setSize (960, 812);

    processor.addChangeListener (this);
    processor.rollIfEmpty();
    startTimer (60);
}

VarloWebEditor::~VarloWebEditor()
{
    stopTimer();
    processor.removeChangeListener (this);
    hostedEditors.closeHostedEditor();
    browser.reset();
}

void VarloWebEditor::makeBrowser (const juce::String& address)
{
    if (browser != nullptr)
        removeChildComponent (browser.get());

    browser = std::make_unique<PageBrowser> (varlo::browser::makeBrowserOptions());
    addAndMakeVisible (*browser);
    browser->setBounds (getLocalBounds());

    // The new browser's window went above the embedded editor's.
    hostedEditors.keepOnTop();

    browser->onLoadFailure = [safe = juce::Component::SafePointer<VarloWebEditor> (this)] (const juce::String& reason)
    {
        // Not from inside the browser's own callback: the browser may be replaced.
        juce::MessageManager::callAsync ([safe, reason]
        {
            if (safe != nullptr)
                safe->fallBackToInstalledPage (reason);
        });
    };

    pageArrived = false;
    ticksWithoutPage = 0;

    if (browserAvailable)
        browser->showPage (address);
}

void VarloWebEditor::checkPageArrived()
{
    if (pageArrived || fellBack)
        return;

    // About 5 s of ticks: a page from a reachable server is there well
    // before, and one that fails is reported at once. Counted in ticks, not
    // by the clock: on a busy machine the ticks come late and so does a page
    // that works (the browser's own processes may take seconds to start), and
    // by the clock such a page was replaced.
    if (++ticksWithoutPage > 83)
    {
        fallBackToInstalledPage ("no page at " + browser->getConfiguredAddress() + " after 5 s");
        return;
    }

    evaluate ("typeof window.Varlo", [safe = juce::Component::SafePointer<VarloWebEditor> (this)] (juce::WebBrowserComponent::EvaluationResult r)
    {
        if (safe != nullptr && r.getResult() != nullptr && r.getResult()->toString() == "object"
            && safe->browser->isConfiguredPageShown())
            safe->pageArrived = true;
    });
}

void VarloWebEditor::fallBackToInstalledPage (const juce::String& reason)
{
    varloLog ("editor: page failed to load: " + escapeForLog (reason));

    if (fellBack || pageArrived)
        return;

    // Once only, whether or not the installed page is there.
    fellBack = true;
    const auto installed = varlo::page::installedAddress (juce::File::getSpecialLocation (juce::File::currentExecutableFile));

    if (installed.isEmpty())
        return;

    // A new browser: the failed one may still be waiting on a load that
    // never ends, and shows the browser's error page meanwhile.
    makeBrowser (installed);
}

void VarloWebEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF060E11));

    if (! browserAvailable)
    {
        g.setColour (juce::Colours::white);
        g.drawText (varlo::browser::missingBrowserText(), getLocalBounds().reduced (16), juce::Justification::centred, true);
    }
}

void VarloWebEditor::resized()
{
    browser->setBounds (getLocalBounds());

    if (hostedEditors.getHostedEditor() != nullptr && ! hostedEditors.getSlotRect().isEmpty())
        hostedEditors.centreHostedEditor (hostedEditors.getSlotRect());
}

void VarloWebEditor::releaseHostedEditor (int slotId)
{
    hostedEditors.releaseHostedEditor (slotId);
}

void VarloWebEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    hostedEditors.syncHostedEditor();
}

void VarloWebEditor::timerCallback()
{
    // WebKit sometimes leaves the page laid out for the first size it saw:
    // a brief change of width makes it lay out again.
    if (tickCount <= 24)
    {
        ++tickCount;

        if ((tickCount == 3 || tickCount == 8 || tickCount == 16 || tickCount == 24) && getWidth() > 2)
        {
            browser->setBounds (getLocalBounds().withTrimmedRight (1));
            browser->setBounds (getLocalBounds());
        }
    }
    else
    {
        tickCount = 25;
    }

    if (! browserAvailable)
        return;

    checkPageArrived();

    // Every script gets a callback: the browser pairs answers with callbacks
    // in order, so a script without one would take the poll's answer.
    const auto ignoreAnswer = [] (juce::WebBrowserComponent::EvaluationResult) {};

    if (const auto list = bridge.pushPluginList())
        evaluate (*list, ignoreAnswer);

    if (const auto presets = bridge.pushPresetList())
        evaluate (*presets, ignoreAnswer);

    evaluate (bridge.buildPollScript(),
              [safe = juce::Component::SafePointer<VarloWebEditor> (this)] (juce::WebBrowserComponent::EvaluationResult result)
              {
                  if (safe == nullptr)
                      return;

                  if (const auto* value = result.getResult())
                      safe->bridge.handlePollResult (value->toString());
              });
}

void VarloWebEditor::evaluate (const juce::String& script, juce::WebBrowserComponent::EvaluationCallback callback)
{
    browser->evaluateJavascript (script, std::move (callback));
}

juce::Point<int> VarloWebEditor::getWindowCap()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (getScreenBounds(), false);

    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    if (display == nullptr)
        return PageBridge::capForUserArea ({ 0, 0, 1920, 1080 });

    const auto area = display->userArea;
    const juce::Rectangle<int> whole ((int) std::ceil (area.getX()), (int) std::ceil (area.getY()),
                                      (int) std::floor (area.getRight()) - (int) std::ceil (area.getX()),
                                      (int) std::floor (area.getBottom()) - (int) std::ceil (area.getY()));
    return PageBridge::capForUserArea (whole);
}

//==============================================================================
bool VarloWebEditor::isConfiguredPageShown()              { return browser->isConfiguredPageShown(); }
juce::Point<int> VarloWebEditor::getEditorSize()          { return { getWidth(), getHeight() }; }
void VarloWebEditor::setEditorSize (int width, int height) { setSize (width, height); }
juce::Rectangle<int> VarloWebEditor::getSlotRect()        { return hostedEditors.getSlotRect(); }

PageBridge::HostedView VarloWebEditor::getHostedView()
{
    const auto size = hostedEditors.getHostedSize();
    return { hostedEditors.getHostedSlotId(), hostedEditors.getHostedEditor() != nullptr, size.getWidth(), size.getHeight() };
}

void VarloWebEditor::syncHostedEditor()                      { hostedEditors.syncHostedEditor(); }
void VarloWebEditor::fitHostedEditor (int maxHeight)         { hostedEditors.fitHostedEditor (maxHeight); }
void VarloWebEditor::centreHostedEditor (juce::Rectangle<int> rect) { hostedEditors.centreHostedEditor (rect); }

void VarloWebEditor::showHostedEditorWithin (std::optional<juce::Rectangle<int>> area, bool hidden)
{
    hostedEditors.setShownArea (area, hidden);
}

void VarloWebEditor::hostSpace()
{
    auto* peer = getPeer();
    keyForwarder.forwardSpace (processor.wrapperType, peer != nullptr ? peer->getNativeHandle() : nullptr);
}

void VarloWebEditor::addScanFolder() { folderChooser.addScanFolder(); }
