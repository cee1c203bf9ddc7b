#include "StagedFiles.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#if JUCE_WINDOWS
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tesk::host
{
    namespace
    {
        constexpr const char* kStagingExtension = ".partial";

        /**
            The temporary files alive in this process, in storage a signal handler
            may read: fixed slots, each claimed with an atomic flag, no allocation.
            64 jobs with four files each, plus the backups of one commit, fit.
        */
        struct Slot
        {
            std::atomic<int> state{ 0 }; // kFree, kFilling or kLive
            char path[4096]{};
        };
        constexpr int kFree = 0, kFilling = 1, kLive = 2;
        std::array<Slot, 320> slots;

        std::atomic<int> commitsRunning{ 0 };

        int registerPath (const juce::File& file) noexcept
        {
            const auto* utf8 = file.getFullPathName().toRawUTF8();
            const auto length = std::strlen (utf8);
            if (length >= sizeof (Slot::path))
                return -1; // left unregistered: still never taken for audio

            for (int i = 0; i < static_cast<int> (slots.size()); ++i)
            {
                auto expected = kFree;
                if (slots[(size_t)i].state.compare_exchange_strong (expected, kFilling))
                {
                    std::memcpy (slots[(size_t)i].path, utf8, length + 1);
                    slots[(size_t)i].state.store (kLive);
                    return i;
                }
            }
            return -1;
        }

        void unregisterPath (int slot) noexcept
        {
            if (slot >= 0)
                slots[(size_t)slot].state.store (kFree);
        }

        /** A name beside the target no other staged file in any process is using. */
        juce::File hiddenSibling (const juce::File& target, const char* extension)
        {
            auto& random = juce::Random::getSystemRandom();
            for (;;)
            {
                const auto name = "." + target.getFileName() + "." + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8) + extension;
                const auto candidate = target.getSiblingFile (name);
                if (! candidate.exists())
                    return candidate;
            }
        }

        /** Keeps an existing target's bytes under a hidden name while the commit runs. */
        bool keepBackup (const juce::File& target, const juce::File& backup)
        {
#if ! JUCE_WINDOWS
            // A second name for the same bytes costs nothing, whatever the file's size.
            if (::link (target.getFullPathName().toRawUTF8(), backup.getFullPathName().toRawUTF8()) == 0)
                return true;
#endif
            return target.copyFileTo (backup);
        }
    } // namespace

    StagedFile::StagedFile (const juce::File& targetFile)
        : target (targetFile)
        , temporary (hiddenSibling (targetFile, kStagingExtension))
    {
        slot = registerPath (temporary);
    }

    StagedFile::~StagedFile()
    {
        if (! committed)
            temporary.deleteFile();
        unregisterPath (slot);
    }

    std::unique_ptr<juce::FileOutputStream> StagedFile::createOutputStream()
    {
        if (! target.getParentDirectory().createDirectory())
            return {};
        auto stream = temporary.createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
            return {};
        return stream;
    }

    bool StagedFile::replaceWithData (const void* data, size_t size)
    {
        auto stream = createOutputStream();
        return stream != nullptr && stream->write (data, size) && (stream->flush(), stream->getStatus().wasOk());
    }

    void StagedFile::markCommitted() noexcept
    {
        committed = true;
        unregisterPath (slot);
        slot = -1;
    }

    bool commitTogether (const std::vector<StagedFile*>& files, juce::String& error, const std::atomic<bool>* cancel)
    {
        commitsRunning.fetch_add (1);
        struct Done
        {
            ~Done() { commitsRunning.fetch_sub (1); }
        } done;

        // Checked after counting this commit in: a stop that waits for commits
        // either sees this one running or is seen here.
        if (cancel != nullptr && cancel->load())
        {
            error = "interrupted: " + (files.empty() ? juce::String() : files.front()->getTarget().getFullPathName()) + " was not written";
            return false;
        }

        for (auto* f : files)
            if (f->getTarget().isDirectory())
            {
                error = "cannot write output (a folder has its name): " + f->getTarget().getFullPathName();
                return false;
            }

        // Backups first, while nothing has changed yet.
        std::vector<juce::File> backups (files.size());
        const auto dropBackups = [&backups]
        {
            for (auto& b : backups)
                if (b != juce::File())
                    b.deleteFile();
        };

        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto& target = files[i]->getTarget();
            if (! target.existsAsFile())
                continue;
            backups[i] = hiddenSibling (target, ".previous");
            if (! keepBackup (target, backups[i]))
            {
                backups[i] = juce::File();
                dropBackups();
                error = "cannot replace output: " + target.getFullPathName();
                return false;
            }
        }

        for (size_t i = 0; i < files.size(); ++i)
        {
            if (files[i]->getTemporary().replaceFileIn (files[i]->getTarget()))
                continue;

            // Undo the renames already made: old files back, new ones gone. A
            // backup that cannot be put back stays, hidden, rather than be lost.
            for (size_t j = 0; j < i; ++j)
            {
                if (backups[j] == juce::File())
                    files[j]->getTarget().deleteFile();
                else if (backups[j].replaceFileIn (files[j]->getTarget()))
                    backups[j] = juce::File();
            }
            for (size_t j = i; j < files.size(); ++j)
                if (backups[j] != juce::File())
                    backups[j].deleteFile(); // its target was never touched
            error = "cannot replace output: " + files[i]->getTarget().getFullPathName();
            return false;
        }

        for (auto* f : files)
            f->markCommitted();
        dropBackups();
        return true;
    }

    bool isCommitting() noexcept
    {
        return commitsRunning.load() > 0;
    }

    void removeStagedFilesNow() noexcept
    {
        for (auto& s : slots)
            if (s.state.load() == kLive)
            {
#if JUCE_WINDOWS
                ::_unlink (s.path);
#else
                ::unlink (s.path); // async-signal-safe, unlike anything that allocates
#endif
            }
    }

    bool isStagingName (const juce::File& file)
    {
        return file.getFileName().startsWithChar ('.') && file.getFileName().endsWith (kStagingExtension);
    }
} // namespace tesk::host
