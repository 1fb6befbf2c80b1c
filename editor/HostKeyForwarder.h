#pragma once

#include "editor/HostWindowApi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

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
    class HostKeyForwarder
    {
    public:
        using Clock = std::function<double()>;

        // The clock gives milliseconds (the framework's high-resolution
        // counter unless a test gives its own).
        explicit HostKeyForwarder (std::shared_ptr<HostWindowApi>, Clock = {});

        // The "hostSpace" command. `editorWindow` is the native handle of the
        // editor's peer (nullptr without a peer). Nothing happens in the
        // standalone program, nor within 1200 ms of the last forward.
        void forwardSpace (juce::AudioProcessor::WrapperType, void* editorWindow);

        static constexpr double minimumIntervalMs = 1200.0;
        static constexpr int restoreDelayMs = 140;

    private:
        std::shared_ptr<HostWindowApi> api;
        Clock clock;
        double lastSpaceForwardMs = 0.0;
    };
}
