#include "editor/HostKeyForwarder.h"

#include "processor/VarloLog.h"

namespace varlo::editor
{
NativeWindow findHostWindow (HostWindowApi& api, NativeWindow skip)
{
    HostWindowSearch search;
    search.skip = skip;

    for (const auto window : api.topLevelWindows())
    {
        if (! api.isOwnProcessWindow (window)
            || window == search.skip
            || ! api.isVisible (window)
            || api.hasOwner (window)
            || api.titleLength (window) <= 0)
            continue;

        const auto area = api.area (window);

        if (area > search.bestArea)
        {
            search.best = window;
            search.bestArea = area;
        }
    }

    return search.best;
}

HostKeyForwarder::HostKeyForwarder (std::shared_ptr<HostWindowApi> windowApi, Clock clockToUse)
    : api (std::move (windowApi)),
      clock (clockToUse ? std::move (clockToUse) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
}

void HostKeyForwarder::forwardSpace (juce::AudioProcessor::WrapperType wrapper, void* editorWindow)
{
    if (wrapper == juce::AudioProcessor::wrapperType_Standalone)
        return;

    // Stored before the search, so a forward that finds no window also
    // starts a new wait.
    const auto now = clock();

    if (now - lastSpaceForwardMs < minimumIntervalMs)
        return;

    lastSpaceForwardMs = now;

    const auto editorRoot = editorWindow != nullptr ? api->rootWindowOf (editorWindow) : NativeWindow {};
    const auto host = findHostWindow (*api, editorRoot);

    if (host == 0)
    {
        varloLog ("editor: space - no host window found, transport left alone");
        return;
    }

    const auto attached = api->attachInput (host);

    api->bringToTop (host);
    api->setForeground (host);
    api->setFocus (host);
    api->sendSpaceKey();

    if (attached)
        api->detachInput (host);

    // The restore may run after the editor has closed: it holds the window
    // system and the window id, never the editor.
    if (editorRoot != 0)
        juce::Timer::callAfterDelay (restoreDelayMs, [windows = api, editorRoot] { windows->setForeground (editorRoot); });

    varloLog ("editor: space forwarded to the host transport");
}
}
