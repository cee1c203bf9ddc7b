// tesk-window: the real Tesk editor in a real desktop window, on a processor
// fed by a simulated host (silence at 120 BPM, transport playing), so the
// window behaves as in a DAW: the mascot bites, menus and dialogs open.
// Used for checking the window by hand and for the screenshots in docs/.
// Runs until the window is closed or the process is terminated.

#include <editor/TeskAudioProcessorEditor.h>

#include <csignal>
#include <iostream>

namespace
{
    std::atomic<bool> quitRequested { false };

    /** A host transport for the audio thread: playing at 120 BPM from position 0. */
    struct PlayingTransport final : juce::AudioPlayHead
    {
        std::atomic<juce::int64> samples { 0 };
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setIsPlaying (true);
            info.setPpqPosition (static_cast<double> (samples.load()) * 120.0 / (60.0 * 48000.0));
            return info;
        }
    };

    /** Processes blocks of silence in real time, as a host's audio thread would. */
    struct FakeAudioThread final : juce::Thread
    {
        explicit FakeAudioThread (TeskAudioProcessor& p) : juce::Thread ("fake audio"), processor (p) {}

        void run() override
        {
            constexpr int blockSize = 480;      // 10 ms at 48 kHz
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            processor.setPlayHead (&transport);
            processor.prepareToPlay (48000.0, blockSize);

            while (! threadShouldExit())
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
                transport.samples += blockSize;
                wait (10);
            }
            processor.setPlayHead (nullptr);
        }

        TeskAudioProcessor& processor;
        PlayingTransport transport;
    };

    struct Window final : juce::DocumentWindow
    {
        explicit Window (juce::AudioProcessorEditor* editor)
            : juce::DocumentWindow ("Tesk", juce::Colours::black, juce::DocumentWindow::closeButton)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (editor, true);
            setResizable (false, false);
            setTopLeftPosition (40, 40);
            setVisible (true);
        }

        void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
    };
}

int main (int argc, char* argv[])
{
    float scale = 1.0f;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--scale")
            scale = juce::jlimit (0.6f, 1.3f, juce::String (argv[i + 1]).getFloatValue());

    std::signal (SIGTERM, [] (int) { quitRequested = true; });
    std::signal (SIGINT, [] (int) { quitRequested = true; });

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    {
        TeskAudioProcessor processor;
        processor.uiScale = scale;
        FakeAudioThread audio (processor);
        audio.startThread (juce::Thread::Priority::high);

        auto window = std::make_unique<Window> (processor.createEditorIfNeeded());

        // Signals cannot call into JUCE: poll the flag from the message thread.
        struct QuitPoller final : juce::Timer
        {
            juce::Component* content = nullptr;
            bool reported = false;

            void timerCallback() override
            {
                // Once shown, tell scripts where the plug-in's area is on screen.
                if (! reported && content != nullptr && content->isShowing())
                {
                    reported = true;
                    const auto area = content->getScreenBounds();
                    std::cout << "tesk-window: editor at " << area.getX() << " " << area.getY() << " "
                              << area.getWidth() << " " << area.getHeight() << std::endl;
                }

                if (quitRequested)
                    juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        } poller;
        poller.content = window->getContentComponent();
        poller.startTimer (50);

        std::cout << "tesk-window: open" << std::endl;
        juce::MessageManager::getInstance()->runDispatchLoop();

        poller.stopTimer();
        window.reset();
        audio.stopThread (2000);
    }
    return 0;
}
