#pragma once

// The single-instance lock off Windows. The framework's own lock there is one file for the whole
// machine in a shared folder: another user holding it keeps everyone else out without a word, and
// a link planted under its name makes the program create a file wherever the link points. This
// one is the user's own: a file in the user's runtime folder ($XDG_RUNTIME_DIR), or, where that is
// not set, in a folder of the user's own made with mode 0700; created with mode 0600 and never
// through a symbolic link. The lock is an advisory lock on the open file, so it goes with the
// process, however that ends.

#include <string>
#include <sys/types.h>

namespace instance_lock
{
    // Where the lock file lives, or why no safe place was found.
    struct Folder
    {
        std::string path;       // empty when there is none
        std::string problem;    // why, when there is none
    };

    // The runtime folder when it is named (an absolute path to a folder of the user's own that no
    // one else may write to); otherwise `fallbackParent`/<name>-<uid>, made with mode 0700 if it
    // is not there, and taken only when it is a real folder (not a link) of the user's own that no
    // one else may enter.
    Folder chooseFolder (const char* runtimeFolder, uid_t user, const std::string& fallbackParent, const std::string& name);

    // The folder for this process's user: from $XDG_RUNTIME_DIR, falling back below /tmp.
    Folder folderForThisUser (const std::string& name);

    //==============================================================================
    class Lock final
    {
    public:
        enum class Outcome
        {
            acquired,       // this process holds the lock until it ends
            heldElsewhere,  // another process holds it
            failed          // the file could not be made or opened safely: `problem` says why
        };

        // Takes the lock on `folder`/<name>.lock at once, without waiting.
        Lock (const std::string& folder, const std::string& name);
        ~Lock();

        Outcome outcome() const noexcept            { return result; }
        const std::string& path() const noexcept    { return filePath; }
        const std::string& problem() const noexcept { return why; }

        Lock (const Lock&) = delete;
        Lock& operator= (const Lock&) = delete;

    private:
        int fd = -1;
        Outcome result = Outcome::failed;
        std::string filePath, why;
    };

    // What the program says on its error output when it does not start for want of the lock.
    std::string message (const std::string& programName, const Lock& lock);
}
