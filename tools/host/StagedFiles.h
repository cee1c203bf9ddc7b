#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace tesk::host
{
    /**
        A file written under a temporary name beside its target and put in place
        only by commitTogether(). The temporary name starts with a dot and ends
        in ".partial" (".take.wav.1a2b3c4d.partial"), so neither a listing nor a
        later batch over the folder ever takes it for audio, even when a crash
        left it behind. Until then it is registered for removeStagedFilesNow(),
        which a stop signal calls; destroyed without a commit, it deletes its file.
    */
    class StagedFile
    {
    public:
        explicit StagedFile (const juce::File& target);
        ~StagedFile();

        const juce::File& getTarget() const noexcept { return target; }
        const juce::File& getTemporary() const noexcept { return temporary; }

        /** A fresh stream on the temporary file (creating the target's folder); nothing when it cannot be written. */
        std::unique_ptr<juce::FileOutputStream> createOutputStream();

        /** Writes the whole temporary file at once; false when it cannot be written. */
        bool replaceWithData (const void* data, size_t size);

        /** Called by commitTogether once the temporary file carries the target's name. */
        void markCommitted() noexcept;

    private:
        juce::File target, temporary;
        int slot = -1;
        bool committed = false;

        JUCE_DECLARE_NON_COPYABLE (StagedFile)
    };

    /**
        Puts every staged file in place, all of them or none: an existing target
        is kept under a hidden backup name until the last rename succeeded, and
        restored if any failed. Returns false and sets error naming the file that
        could not be put in place; then every target is as it was before. Once
        cancel is set, nothing more is committed.
    */
    bool commitTogether (const std::vector<StagedFile*>& files, juce::String& error, const std::atomic<bool>* cancel = nullptr);

    /** True while commitTogether() is renaming: a stop waits for it to end. */
    bool isCommitting() noexcept;

    /** Deletes every registered temporary file. Safe to call from a signal handler. */
    void removeStagedFilesNow() noexcept;

    /** True for the names StagedFile gives its temporary files. */
    bool isStagingName (const juce::File& file);
} // namespace tesk::host
