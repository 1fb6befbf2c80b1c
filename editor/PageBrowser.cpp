#include "editor/PageBrowser.h"
#include "editor/BrowserPlatform.h"
#include "editor/PageAddress.h"
#include "processor/VarloLog.h"

PageBrowser::PageBrowser (const Options& options) : WebBrowserComponent (options) {}

void PageBrowser::showPage (const juce::String& address)
{
    configured = address;
    configuredShown = true;
    configuredLoaded = false;

    varloLog ("editor: loading " + escapeForLog (address));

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
    // The browser's first empty document may report its end after the
    // configured page was approved; it holds nothing of anybody's.
    if (varlo::page::isSamePage (url, configured))
        configuredLoaded = configuredShown = true;
    else if (configuredLoaded || url != "about:blank")
        configuredShown = false;
}

bool PageBrowser::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    if (onLoadFailure != nullptr)
        onLoadFailure (errorInfo);

    // No error page: it would be another page, and refused.
    return false;
}
