#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance_lock
{
    namespace
    {
        std::string describeError (const std::string& what, int error)
        {
            return what + ": " + std::strerror (error);
        }

        // A folder the lock may live in: a real folder (stat of the path itself, so a link to a
        // folder does not pass), owned by the user, that no one else may write to or enter.
        std::string checkPrivateFolder (const std::string& path, uid_t user, bool followLinks)
        {
            struct stat info {};

            if ((followLinks ? ::stat (path.c_str(), &info) : ::lstat (path.c_str(), &info)) != 0)
                return describeError (path, errno);

            if (! S_ISDIR (info.st_mode))
                return path + " is not a folder";

            if (info.st_uid != user)
                return path + " belongs to another user";

            if ((info.st_mode & 077) != 0)
                return path + " is open to other users";

            return {};
        }
    }

    Folder chooseFolder (const char* runtimeFolder, uid_t user, const std::string& fallbackParent, const std::string& name)
    {
        // The runtime folder is made by the system for the user's session; it may itself be
        // reached through a link, so it is judged by what it leads to.
        if (runtimeFolder != nullptr && runtimeFolder[0] == '/'
             && checkPrivateFolder (runtimeFolder, user, true).empty())
            return { runtimeFolder, {} };

        const auto path = fallbackParent + "/" + name + "-" + std::to_string (user);

        if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
            return { {}, describeError (path, errno) };

        // Made just now or long ago, by us or by someone else: it counts only as it is now.
        auto problem = checkPrivateFolder (path, user, false);

        if (! problem.empty())
            return { {}, problem };

        return { path, {} };
    }

    Folder folderForThisUser (const std::string& name)
    {
        return chooseFolder (std::getenv ("XDG_RUNTIME_DIR"), ::geteuid(), "/tmp", name);
    }

    //==============================================================================
    Lock::Lock (const std::string& folder, const std::string& name)
        : filePath (folder + "/" + name + ".lock")
    {
        // O_NOFOLLOW: a link planted under the lock's name is refused, never followed.
        fd = ::open (filePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0)
        {
            why = errno == ELOOP ? filePath + " is a symbolic link"
                                 : describeError (filePath, errno);
            return;
        }

        struct stat info {};

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
        {
            why = filePath + " is not a file of this user's own";
            ::close (fd);
            fd = -1;
            return;
        }

        // A file left with a wider mode (by an older copy, or a wider umask) is narrowed.
        if ((info.st_mode & 0777) != 0600)
            ::fchmod (fd, 0600);

        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            result = Outcome::acquired;
            return;
        }

        if (errno == EWOULDBLOCK)
            result = Outcome::heldElsewhere;
        else
            why = describeError (filePath, errno);

        ::close (fd);
        fd = -1;
    }

    Lock::~Lock()
    {
        // The file stays: removing it could race with a copy that has just opened it.
        if (fd >= 0)
            ::close (fd);
    }

    std::string message (const std::string& programName, const Lock& lock)
    {
        switch (lock.outcome())
        {
            case Lock::Outcome::acquired:
                return {};

            case Lock::Outcome::heldElsewhere:
                return programName + ": another copy of the program is already running for this user (lock "
                         + lock.path() + "); it cannot be brought to the front from here. Use that copy's window.";

            case Lock::Outcome::failed:
            default:
                return programName + ": not started, the single-instance lock cannot be taken safely: " + lock.problem();
        }
    }
}
