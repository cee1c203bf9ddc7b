#include "StopSignals.h"

#include "StagedFiles.h"

#include <chrono>
#include <csignal>
#include <cstdlib>

#if JUCE_WINDOWS
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tesk::host
{
    namespace
    {
        std::atomic<bool> stopRequested{ false };
        std::atomic<int> signalsSeen{ 0 };
        std::atomic<int> firstSignal{ 0 };
        std::atomic<bool> endAfterCommit{ false }; // a second signal came while a job's files were being put in place

        static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                       "the signal handler may only touch lock-free atomics");

        void say (const char* text) noexcept
        {
            const auto length = static_cast<unsigned int> (std::char_traits<char>::length (text));
#if JUCE_WINDOWS
            (void)::_write (2, text, length);
#else
            (void)! ::write (STDERR_FILENO, text, length);
#endif
        }

        [[noreturn]] void endNow() noexcept
        {
            removeStagedFilesNow();
            say ("tesk-render: stopped\n");
            std::_Exit (128 + firstSignal.load());
        }

        extern "C" void onStopSignal (int signal)
        {
            auto expected = 0;
            firstSignal.compare_exchange_strong (expected, signal);
            stopRequested.store (true);

            if (signalsSeen.fetch_add (1) >= 1)
            {
                // Ending in the middle of a commit would leave some of a job's
                // targets new, some old, and the backups behind: the watchdog ends
                // the process as soon as the commit is over. (A commit that starts
                // after the first signal renames nothing, so none can begin in between.)
                if (isCommitting())
                    endAfterCommit.store (true);
                else
                    endNow();
            }

#if JUCE_WINDOWS
            std::signal (signal, onStopSignal); // the CRT resets the handler on every signal
#endif
        }

        void install() noexcept
        {
#if JUCE_WINDOWS
            std::signal (SIGINT, onStopSignal);
            std::signal (SIGTERM, onStopSignal);
#else
            struct sigaction action
            {
            };
            action.sa_handler = onStopSignal;
            sigemptyset (&action.sa_mask);
            for (const auto s : { SIGINT, SIGTERM, SIGHUP })
                sigaction (s, &action, nullptr);

            struct sigaction ignore
            {
            };
            ignore.sa_handler = SIG_IGN;
            sigemptyset (&ignore.sa_mask);
            sigaction (SIGPIPE, &ignore, nullptr);
#endif
        }
    } // namespace

    StopSignals::StopSignals (double graceSeconds)
    {
        install();
        watchdog = std::thread ([this, graceSeconds]
                                { watch (graceSeconds); });
    }

    StopSignals::~StopSignals()
    {
        quit.store (true);
        watchdog.join();
    }

    const std::atomic<bool>& StopSignals::requested() noexcept
    {
        return stopRequested;
    }

    int StopSignals::exitCode() noexcept
    {
        return stopRequested.load() ? 128 + firstSignal.load() : 0;
    }

    void StopSignals::watch (double graceSeconds)
    {
        using Clock = std::chrono::steady_clock;
        // Polling keeps the handler down to atomics; 20 ms is far below what anyone notices.
        constexpr auto poll = std::chrono::milliseconds (20);
        Clock::time_point stopAsked{};
        auto asked = false;

        while (! quit.load())
        {
            std::this_thread::sleep_for (poll);

            if (! stopRequested.load())
                continue;

            if (endAfterCommit.load() && ! isCommitting())
                endNow();

            if (! asked)
            {
                asked = true;
                stopAsked = Clock::now();
            }

            const auto waited = std::chrono::duration<double> (Clock::now() - stopAsked).count();
            if (waited >= graceSeconds && ! isCommitting() && ! quit.load())
                endNow();
        }
    }
} // namespace tesk::host
