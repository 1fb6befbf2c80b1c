#include "editor/PageBrowser.h"
#include "editor/BrowserPlatform.h"
#include "editor/PageAddress.h"
#include "processor/VarloLog.h"

PageBrowser::PageBrowser (const Options& options) : WebBrowserComponent (options) {}

void PageBrowser::showPage (const juce::String& address, const juce::String& fallback)
{
    configured = address;
    fallbackAddress = fallback;
    configuredShown = true;
    configuredLoaded = false;

    varloLog ("editor: loading " + escapeForLog (address));

    const varlo::browser::ScopedPipeSignalIgnored pipeSignal;
    goToURL (address);
}

bool PageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    if (! varlo::page::isSamePage (newURL, configured))
        return false;

    configuredShown = true;
    return true;
}

void PageBrowser::pageFinishedLoading (const juce::String& url)
{
    // Navigations aimed at a named frame are not asked about, so what
    // finished loading is checked as well.
    if (varlo::page::isSamePage (url, configured))
        configuredLoaded = true;
    else
        configuredShown = false;
}

bool PageBrowser::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    varloLog ("editor: page failed to load: " + escapeForLog (errorInfo));

    // A blank editor is worse than the page that came with the program.
    if (! configuredLoaded && fallbackAddress.isNotEmpty() && ! varlo::page::isSamePage (fallbackAddress, configured))
        showPage (fallbackAddress, {});

    return false;
}
