// A stand-in for a host that plays a session with no window of its own (a
// render server, a DAW started from a terminal): it loads one VST3 effect the
// way the framework's host side does, never opens its editor unless asked,
// and keeps playing: an audio thread runs blocks through the effect while the
// main thread runs the message loop.
//
// Standard error gets a line "blocks <n>" from the message thread about ten
// times a second, <n> being the blocks played so far, so a test sees both
// threads alive. With --editor the host asks once for the effect's editor
// after playing has started and says what it got: "editor: none" or
// "editor: <width>x<height>".
//
// With --window the host shows the effect's editor as a host with a screen
// does, in a window of its own on the desktop, once playing has started, and
// says "window: <width>x<height>" (or "window: none" when there is no
// editor). SIGUSR1 closes that window and deletes the editor ("window:
// closed"); the host plays on. SIGTERM ends the host the way a user quitting
// it does: the window closed, playing stopped, the effect released, exit
// status 0.
//
// Usage: varlo_headless_host <bundle path> [--editor | --window]
// Exit codes: none while playing (it plays until ended); 0 ended by SIGTERM;
// 2 bad arguments, 3 the effect could not be loaded.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
// Set from the signal handlers, acted on by the message thread.
volatile std::sig_atomic_t closeWindowAsked = 0;
volatile std::sig_atomic_t endAsked = 0;

enum class EditorUse { none, ask, window };

void say (const juce::String& line)
{
    std::fprintf (stderr, "%s\n", line.toRawUTF8());
    std::fflush (stderr);
}

class Session final : private juce::Timer
{
public:
    Session (std::unique_ptr<juce::AudioPluginInstance> effectToPlay, EditorUse use)
        : effect (std::move (effectToPlay)), editorUse (use)
    {
        effect->prepareToPlay (sampleRate, blockSize);
        audio = std::thread ([this] { play(); });
        startTimer (100);
    }

    ~Session() override
    {
        stopTimer();
        window = nullptr;
        playing = false;
        audio.join();
        effect->releaseResources();
    }

private:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void play()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto blockMs = juce::roundToInt (1000.0 * blockSize / sampleRate);

        while (playing)
        {
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, 0.25f * (float) std::sin (0.1 * (blocks * blockSize + i)));

            effect->processBlock (buffer, midi);
            midi.clear();
            ++blocks;

            // A sound card's pace, more or less: the loop is not meant to
            // take a whole core.
            std::this_thread::sleep_for (std::chrono::milliseconds (blockMs));
        }
    }

    // The editor in a window of the host's own, as a host with a screen
    // shows it: the effect's view is attached to a real X window.
    struct EditorWindow final : public juce::DocumentWindow
    {
        explicit EditorWindow (juce::AudioProcessorEditor* editor)
            : DocumentWindow ("Varlo", juce::Colours::black, juce::DocumentWindow::closeButton)
        {
            setContentOwned (editor, true);
            setTopLeftPosition (0, 0);
            setVisible (true);
        }

        void closeButtonPressed() override {}
    };

    void timerCallback() override
    {
        const auto played = blocks.load();

        if (endAsked != 0)
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        if (editorUse == EditorUse::ask && played > 0)
        {
            editorUse = EditorUse::none;
            std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditorIfNeeded());

            say (editor == nullptr ? juce::String ("editor: none")
                                   : "editor: " + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight()));
        }

        if (editorUse == EditorUse::window && played > 0)
        {
            editorUse = EditorUse::none;

            if (auto* editor = effect->createEditorIfNeeded())
            {
                window = std::make_unique<EditorWindow> (editor);
                say ("window: " + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight()));
            }
            else
            {
                say ("window: none");
            }
        }

        if (closeWindowAsked != 0 && window != nullptr)
        {
            window = nullptr;
            say ("window: closed");
        }

        say ("blocks " + juce::String (played));
    }

    std::unique_ptr<juce::AudioPluginInstance> effect;
    EditorUse editorUse;
    std::unique_ptr<EditorWindow> window;
    std::atomic<bool> playing { true };
    std::atomic<juce::int64> blocks { 0 };
    std::thread audio;
};
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    const auto option = argc == 3 ? juce::String (argv[2]) : juce::String();
    const auto use = option == "--editor" ? EditorUse::ask
                   : option == "--window" ? EditorUse::window
                                          : EditorUse::none;

    if (argc != 2 && use == EditorUse::none)
        return 2;

    std::signal (SIGUSR1, [] (int) { closeWindowAsked = 1; });
    std::signal (SIGTERM, [] (int) { endAsked = 1; });

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::String::fromUTF8 (argv[1]));

    if (types.isEmpty())
        return 3;

    juce::String error;
    auto effect = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);

    if (effect == nullptr)
    {
        say ("not loaded: " + error);
        return 3;
    }

    Session session (std::move (effect), use);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
