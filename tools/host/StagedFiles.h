#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tesk::host
{
    /**
        A file written under a temporary name beside its target and put in place
        only by commitTogether(). The temporary name starts with a dot and ends
        in ".partial" (".take.wav.1a2b3c4d.partial"), so neither a listing nor a
        later batch over the folder ever takes it for audio, even when a crash
        left it behind; a target's name too long for that is cut short in it, so
        the temporary name is never longer than the longest name the target's file
        system takes. Until then it is registered for removeStagedFilesNow(),
        which a stop signal calls; destroyed without a commit, it deletes its file.

        Every byte goes through a stream that checks what the file system did with
        it: a write the disk took only part of, a failed seek, or a failed sync
        when the stream closes is kept (writers such as JUCE's audio writers
        flush their last bytes and the header in their destructors and ignore the
        outcome). isComplete() tells whether the whole file reached the disk.
    */
    class StagedFile
    {
    public:
        explicit StagedFile (const juce::File& target);
        ~StagedFile();

        const juce::File& getTarget() const noexcept { return target; }
        const juce::File& getTemporary() const noexcept { return temporary; }

        /** A fresh, empty temporary file's stream (creating the target's folder);
            nothing when it cannot be written. Closing it syncs the file to the disk. */
        std::unique_ptr<juce::OutputStream> createOutputStream();

        /** Writes the whole temporary file at once; false when it did not reach the disk whole. */
        bool replaceWithData (const void* data, size_t size);

        /**
            True once the last stream on the temporary file was closed with every
            write, seek and the closing sync succeeded, and the file holds exactly
            the bytes written to it. Otherwise false, and why says what went wrong
            in the system's words ("No space left on device").
        */
        bool isComplete (juce::String& why) const;

        /** Called by commitTogether once the temporary file carries the target's name. */
        void markCommitted() noexcept;

    private:
        class CheckedStream;
        struct Record;

        juce::File target, temporary;
        std::shared_ptr<Record> record; // shared with the stream, which its writer may hold
        int slot = -1;
        bool committed = false;

        JUCE_DECLARE_NON_COPYABLE (StagedFile)
    };

    /**
        Puts every staged file in place, all of them or none: a file that is not
        complete (see StagedFile::isComplete) is never put in place, an existing
        target is kept under a hidden backup name until the last rename
        succeeded, and restored if any failed. Returns false and sets error naming
        the file that could not be put in place; then every target is as it was
        before. Once cancel is set, nothing more is committed; a commit under way
        runs to its end (a stop signal waits for it, see isCommitting()).

        afterEachRename, when given, is called with a file's index once it is in
        place: tests land a signal in the middle of a commit with it.
    */
    bool commitTogether (const std::vector<StagedFile*>& files, juce::String& error, const std::atomic<bool>* cancel = nullptr,
                         const std::function<void (size_t)>& afterEachRename = {});

    /** True while commitTogether() is at work: a stop waits for it to end. */
    bool isCommitting() noexcept;

    /** Deletes every registered temporary file. Safe to call from a signal handler. */
    void removeStagedFilesNow() noexcept;

    /** True for the names StagedFile gives its temporary files. */
    bool isStagingName (const juce::File& file);
} // namespace tesk::host
