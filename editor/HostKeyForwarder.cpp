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

HostKeyForwarder::~HostKeyForwarder()
{
    stopTimer();

    // The editor closed while the key waited: the key is dropped, the input
    // is not left joined.
    if (waiting && waiting->attached)
        api->detachInput (waiting->host);
}

void HostKeyForwarder::forwardSpace (juce::AudioProcessor::WrapperType wrapper, void* editorWindow)
{
    if (wrapper == juce::AudioProcessor::wrapperType_Standalone || waiting)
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

    waiting = Waiting { host, editorRoot, attached, now };

    if (api->holdsInputFocus (host))
        finish (true);
    else
        startTimer (focusPollMs);
}

void HostKeyForwarder::timerCallback()
{
    if (! waiting)
    {
        stopTimer();
        return;
    }

    if (api->holdsInputFocus (waiting->host))
        finish (true);
    else if (clock() - waiting->since >= focusWaitMs)
        finish (false);
}

void HostKeyForwarder::finish (bool hostHasFocus)
{
    stopTimer();
    const auto done = *waiting;
    waiting.reset();

    if (hostHasFocus)
        api->sendSpaceKey();

    if (done.attached)
        api->detachInput (done.host);

    // Asked for even when the focus never came: the manager may still carry
    // out the host's activation late. The restore may run after the editor
    // has closed: it holds the window system and the window id, never the
    // editor.
    if (done.editorRoot != 0)
        juce::Timer::callAfterDelay (restoreDelayMs, [windows = api, editorRoot = done.editorRoot]
                                     {
                                         windows->setForeground (editorRoot);
                                     });

    varloLog (hostHasFocus ? "editor: space forwarded to the host transport"
                           : "editor: space not delivered - the host window never took the focus");
}
}
