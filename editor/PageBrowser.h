#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

// The browser that shows the editor's page. It goes only to the configured
// page: other navigations are refused, and while it shows anything else the
// editor treats the page as a stranger (no commands, no lists, no folders).
class PageBrowser : public juce::WebBrowserComponent
{
public:
    explicit PageBrowser (const Options&);

    // Shows the page at the address, which becomes the only page obeyed.
    void showPage (const juce::String& address);

    // Called with the browser's reason when a page fails to load.
    std::function<void (const juce::String&)> onLoadFailure;

    bool isConfiguredPageShown() const noexcept { return configuredShown; }
    const juce::String& getConfiguredAddress() const noexcept { return configured; }

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

private:
    juce::String configured;
    bool configuredShown = false;
    bool configuredLoaded = false;

    JUCE_DECLARE_NON_COPYABLE (PageBrowser)
};
