#include "StagedFiles.h"

#include <algorithm>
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

        /** The longest file name, in bytes, the file system that holds (or will
            hold) the folder takes. Windows counts UTF-16 units, never more than
            UTF-8 bytes, so its 255 bounds the bytes too. */
        size_t nameLimitFor (const juce::File& folder)
        {
            constexpr size_t kCommonLimit = 255; // ext4, XFS, Btrfs, tmpfs, NTFS, APFS
#if JUCE_WINDOWS
            juce::ignoreUnused (folder);
            return kCommonLimit;
#else
            // A folder not made yet will be made on the file system of its deepest existing ancestor.
            auto existing = folder;
            while (! existing.isDirectory() && existing.getParentDirectory() != existing)
                existing = existing.getParentDirectory();
            const auto limit = ::pathconf (existing.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
            return limit > 0 ? static_cast<size_t> (limit) : kCommonLimit;
#endif
        }

        /** The first bytes of a name, at most maxBytes, never cutting a character in two. */
        juce::String leadingBytes (const juce::String& name, size_t maxBytes)
        {
            const auto* utf8 = name.toRawUTF8();
            auto length = std::min (maxBytes, std::strlen (utf8));
            while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
                --length; // utf8[length] continues a character that began before it
            return juce::String::fromUTF8 (utf8, static_cast<int> (length));
        }

        /**
            A name beside the target no other staged file in any process is using:
            "." + the target's name + "." + 8 hex digits + extension. That adds 18
            bytes or so to the target's name, so a name near the file system's
            limit is cut short in it (the name only has to be unique and hidden;
            what it is staged for is the StagedFile's target).
        */
        juce::File hiddenSibling (const juce::File& target, const char* extension)
        {
            auto& random = juce::Random::getSystemRandom();
            const auto limit = nameLimitFor (target.getParentDirectory());
            const auto fixedBytes = 2 + 8 + std::strlen (extension); // two dots, the digits, the extension
            const auto name = leadingBytes (target.getFileName(), limit > fixedBytes ? limit - fixedBytes : 1);
            for (;;)
            {
                const auto candidate = target.getSiblingFile ("." + name + "." + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8) + extension);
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

    /** What the streams on a staged file did, kept where the file can read it
        after the writer that owned the stream is gone. */
    struct StagedFile::Record
    {
        juce::int64 extent = 0; // bytes written from the start: the size the file must have
        juce::String failure;   // the first write, seek or sync that failed, in the system's words
        bool closed = false;    // the stream is closed and its bytes synced to the disk
    };

    /**
        The stream on a staged file. JUCE's FileOutputStream counts a write the
        disk took only part of as done once its buffer holds it, and its flush
        reports nothing; so this one buffers on its own, writes through an
        unbuffered FileOutputStream, and checks what every write returned. The
        first failure is kept in the record and fails every later write. Closing
        it writes out the buffer and syncs the file (fsync), so the bytes are on
        the disk before any rename makes them the target.
    */
    class StagedFile::CheckedStream final : public juce::OutputStream
    {
    public:
        CheckedStream (const juce::File& file, std::shared_ptr<Record> recordToUse)
            : record (std::move (recordToUse))
            , out (file, 0) // unbuffered: every write reaches the system at once, and is checked
        {
            if (out.failedToOpen())
                fail (out.getStatus().getErrorMessage());
        }

        ~CheckedStream() override
        {
            if (drain())
            {
                out.flush(); // fsync
                if (! out.getStatus().wasOk())
                    fail (out.getStatus().getErrorMessage());
            }
            record->closed = true;
        }

        bool failedToOpen() const { return out.failedToOpen(); }

        void flush() override { drain(); }

        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // A failed seek, or a failed write of the buffer before it, is kept like
            // any failure: nothing more reaches the disk and the file is refused. The
            // writer is still let go where it asked (JUCE's WAV writer goes back for
            // its header as it closes, and takes a refused seek for a stream that
            // cannot seek at all).
            if (record->failure.isEmpty() && drain() && ! out.setPosition (newPosition))
                fail ("cannot seek to byte " + juce::String (newPosition));
            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t numBytes) override
        {
            if (record->failure.isNotEmpty())
                return false;

            if (used + numBytes > sizeof (buffer) && ! drain())
                return false;

            if (numBytes >= sizeof (buffer))
            {
                if (! writeOut (static_cast<const char*> (data), numBytes))
                    return false;
            }
            else
            {
                std::memcpy (buffer + used, data, numBytes);
                used += numBytes;
            }

            position += static_cast<juce::int64> (numBytes);
            record->extent = std::max (record->extent, position);
            return true;
        }

    private:
        bool fail (const juce::String& why)
        {
            if (record->failure.isEmpty())
                record->failure = why.isNotEmpty() ? why : juce::String ("the write failed");
            used = 0;
            return false;
        }

        bool drain()
        {
            if (record->failure.isNotEmpty())
                return false;
            const auto ok = writeOut (buffer, used);
            used = 0;
            return ok;
        }

        /** Writes all of it, taking a partial write as the system allows (the rest
            is tried again, which then fails with the system's reason). */
        bool writeOut (const char* bytes, size_t numBytes)
        {
            while (numBytes > 0)
            {
                const auto before = out.getPosition();
                if (out.write (bytes, numBytes))
                    return true;
                const auto written = out.getPosition() - before;
                if (written <= 0 || static_cast<size_t> (written) > numBytes)
                    return fail (out.getStatus().failed() ? out.getStatus().getErrorMessage() : juce::String ("the disk took no more bytes"));
                bytes += written;
                numBytes -= static_cast<size_t> (written);
            }
            return true;
        }

        std::shared_ptr<Record> record;
        juce::FileOutputStream out;
        char buffer[65536]; // the writers' blocks and the PNG encoder's chunks are far smaller
        size_t used = 0;
        juce::int64 position = 0;
    };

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

    std::unique_ptr<juce::OutputStream> StagedFile::createOutputStream()
    {
        record = std::make_shared<Record>();
        if (! target.getParentDirectory().createDirectory())
        {
            record->failure = "cannot make its folder";
            return {};
        }

        // FileOutputStream appends to a file that is there: start from nothing.
        if (temporary.exists() && ! temporary.deleteFile())
        {
            record->failure = "cannot replace its temporary file";
            return {};
        }

        auto stream = std::make_unique<CheckedStream> (temporary, record);
        if (stream->failedToOpen())
            return {};
        return stream;
    }

    bool StagedFile::replaceWithData (const void* data, size_t size)
    {
        if (auto stream = createOutputStream())
            stream->write (data, size); // a failure is in the record
        juce::String why;
        return isComplete (why);
    }

    bool StagedFile::isComplete (juce::String& why) const
    {
        if (record == nullptr)
        {
            why = "nothing was written";
            return false;
        }
        if (record->failure.isNotEmpty())
        {
            why = record->failure;
            return false;
        }
        if (! record->closed)
        {
            why = "it is still being written";
            return false;
        }

        // What the system reported is checked against what the disk holds.
        const auto size = temporary.existsAsFile() ? temporary.getSize() : juce::int64 { -1 };
        if (size != record->extent)
        {
            why = size < 0 ? juce::String ("its temporary file is gone")
                           : juce::String (size) + " bytes on the disk where " + juce::String (record->extent) + " were written";
            return false;
        }
        return true;
    }

    void StagedFile::markCommitted() noexcept
    {
        committed = true;
        unregisterPath (slot);
        slot = -1;
    }

    bool commitTogether (const std::vector<StagedFile*>& files, juce::String& error, const std::atomic<bool>* cancel,
                         const std::function<void (size_t)>& afterEachRename)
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
        {
            if (f->getTarget().isDirectory())
            {
                error = "cannot write output (a folder has its name): " + f->getTarget().getFullPathName();
                return false;
            }

            // Only a file that reached the disk whole may replace anything.
            juce::String why;
            if (! f->isComplete (why))
            {
                error = "cannot write output (" + why + "): " + f->getTarget().getFullPathName();
                return false;
            }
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
            {
                if (afterEachRename)
                    afterEachRename (i);
                continue;
            }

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
