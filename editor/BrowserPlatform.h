#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

// What differs between the browsers the editor can run on.
namespace varlo::browser
{
    // The framework's default options; on Windows the WebView2 back end with
    // its data in the "WebView" folder of the per-user folder.
    juce::WebBrowserComponent::Options makeBrowserOptions();

    // Whether every library in one of the groups opens (each group: the names
    // the framework opens by dlopen). Empty groups never count.
    bool librariesOpen (const std::vector<juce::StringArray>& groups);

    // Whether the browser the framework starts can run here: checked once per
    // process (on Linux, WebKit2GTK, its JavaScript and network libraries and GTK
    // by the unversioned names the framework opens).
    bool isBrowserAvailable();

    // The packages that provide those libraries, for the message shown instead.
    juce::String missingBrowserText();
}
