/*
 * Picks the browser back end for each platform and, on Linux, checks whether the libraries the
 * framework loads for its browser can be opened. The check tries the WebKit2GTK 4.1 set before the
 * 4.0 set, each with GTK added, and runs once per process. Other platforms always report the
 * browser as available.
 */
#include "editor/BrowserPlatform.h"
#include "processor/Platform.h"

#if JUCE_LINUX || JUCE_MAC
 #include <dlfcn.h>
#endif

namespace varlo::browser
{
juce::WebBrowserComponent::Options makeBrowserOptions()
{
    juce::WebBrowserComponent::Options options;

   #if JUCE_WINDOWS
    using Options = juce::WebBrowserComponent::Options;
    options = options.withBackend (Options::Backend::webview2)
                     .withWinWebView2Options (Options::WinWebView2{}
                                                  .withUserDataFolder (varlo::platform::userFolder().getChildFile ("WebView")));
   #endif

    return options;
}

bool librariesOpen (const std::vector<juce::StringArray>& groups)
{
   #if JUCE_LINUX
    for (const auto& group : groups)
    {
        if (group.isEmpty())
            continue;

        // What opens stays open: the framework opens the same libraries for
        // the browser, and GTK unloaded again leaves its threads behind.
        auto all = true;

        // Each name is tried even after one fails, because dlopen is called before `&& all`; a
        // group counts only when all its names opened.
        for (const auto& name : group)
            all = dlopen (name.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL) != nullptr && all;

        if (all)
            return true;
    }

    return false;
   #else
    juce::ignoreUnused (groups);
    // Outside Linux no library is tried, so the browser always counts as available.
    return true;
   #endif
}

bool isBrowserAvailable()
{
    // Worked out on the first call and kept, so a library installed later is not noticed within
    // this process.
    static const bool available = []
    {
        const juce::StringArray gtk { "libgtk-3.so", "libglib-2.0.so" };
        // Appends the GTK names to a WebKit group; the 4.1 group, for example, becomes five names.
        auto with = [&] (juce::StringArray webkit) { webkit.addArray (gtk); return webkit; };

        return librariesOpen ({ with ({ "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so" }),
                                with ({ "libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so" }) });
    }();

    return available;
}

juce::String missingBrowserText()
{
    return "The editor needs WebKit2GTK and GTK 3: install libwebkit2gtk-4.1-dev and libgtk-3-dev.";
}
}
