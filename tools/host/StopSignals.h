#pragma once

#include <atomic>
#include <thread>

namespace tesk::host
{
    /**
        How the render host stops on SIGINT, SIGTERM or SIGHUP (Ctrl-C on Windows).

        The first signal asks every render to stop at its next block; the run then
        ends normally, deleting its temporary files, and exits with 128 plus the
        signal's number (130 for SIGINT, 143 for SIGTERM). Should the run still be
        busy after a grace period (a plug-in that hangs while it loads, say), a
        watchdog thread removes the temporary files and ends the process, waiting
        for a commit of a job's files that is under way (nothing is committed
        after the first signal). A second signal removes them and ends it at once,
        or, while a job's files are being put in place, as soon as that commit is
        over: a job's files are then all new or all old, and no backup is left.
        SIGPIPE is ignored: a closed pipe on the output ends no render.

        One instance, made by main before any render starts.
    */
    class StopSignals
    {
    public:
        explicit StopSignals (double graceSeconds);
        ~StopSignals();

        /** Set by the first signal; renders poll it between blocks. */
        static const std::atomic<bool>& requested() noexcept;

        /** The exit code the first signal calls for (128 + its number), or 0. */
        static int exitCode() noexcept;

    private:
        void watch (double graceSeconds);

        std::atomic<bool> quit{ false };
        std::thread watchdog;
    };
} // namespace tesk::host
