#pragma once

#include "editor/HostWindowApi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace varlo::editor
{
    // What the window search keeps while it goes through the top-level windows.
    struct HostWindowSearch
    {
        NativeWindow skip = 0;          // the editor's own top-level window
        NativeWindow best = 0;
        std::int64_t bestArea = 0;
    };

    // Finds the host's main window among the top-level windows: one of this
    // process, not `skip`, visible, without an owner, with a title, and the
    // largest of those (the first met on a tie). 0 when none qualifies.
    NativeWindow findHostWindow (HostWindowApi&, NativeWindow skip);

    // Hands one space key to the host application's main window, for its
    // transport, and gives the focus back to the editor's window shortly
    // after. Message thread only.
    //
    // Activating a window is a request that a window manager carries out on
    // its own time: the key goes out only once the host's window holds the
    // input focus, which a short timer watches for a bounded time, so the
    // message thread is never held up by the wait.
    class HostKeyForwarder : private juce::Timer
    {
    public:
        using Clock = std::function<double()>;

        // The clock gives milliseconds (the framework's high-resolution
        // counter unless a test gives its own).
        explicit HostKeyForwarder (std::shared_ptr<HostWindowApi>, Clock = {});
        ~HostKeyForwarder() override;

        // The "hostSpace" command. `editorWindow` is the native handle of the
        // editor's peer (nullptr without a peer). Nothing happens in the
        // standalone program, nor within 1200 ms of the last forward.
        void forwardSpace (juce::AudioProcessor::WrapperType, void* editorWindow);

        static constexpr double minimumIntervalMs = 1200.0;
        static constexpr int restoreDelayMs = 140;

        // How long the host's window has to take the focus, and how often
        // that is looked at meanwhile.
        static constexpr double focusWaitMs = 1000.0;
        static constexpr int focusPollMs = 10;

        // The wait and the restore after it end before the next forward may
        // start, so one forward never overlaps the next.
        static_assert (focusWaitMs + restoreDelayMs < minimumIntervalMs);

    private:
        // A forward whose key waits for the host's window to take the focus.
        struct Waiting
        {
            NativeWindow host = 0, editorRoot = 0;
            bool attached = false;
            double since = 0.0;
        };

        void timerCallback() override;
        void finish (bool hostHasFocus);

        std::shared_ptr<HostWindowApi> api;
        Clock clock;
        double lastSpaceForwardMs = 0.0;
        std::optional<Waiting> waiting;
    };
}
