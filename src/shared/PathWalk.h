// Opening a path as one object. The path is walked from "/" or the working
// folder a component at a time, each component looked at through a
// descriptor of its own (openat with O_PATH and O_NOFOLLOW) relative to the
// folder before it, and the last one is opened relative to the descriptor
// of the folder that was checked; the identity of what was opened is then
// compared with the one that was judged. No other process can swap a name
// for a link between the look and the open.
//
// Links met on the way are followed as the kernel's protected_symlinks rule
// would, whatever the kernel's setting: in a sticky folder that anyone may
// write to (such as /tmp), only a link of the walker's own user or of the
// folder's owner. A writer is also kept out of a regular file there that
// belongs to neither (the protected_regular rule): another user could read
// what is written into a file of hers.
//
// The tool and the host's logger open their files through here, so that
// the rule has one home. It needs nothing but the system's calls and
// allocates nothing, and its folder holds nothing else: the host library
// stands beneath the index library and includes nothing of it, and its
// logger runs where no allocation may fail.
#ifndef TQINDEX_SHARED_PATHWALK_H
#define TQINDEX_SHARED_PATHWALK_H

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tqindex {

enum class PathRefusal {
  kNone,
  kSystem,       // a call failed; `error` holds its errno
  kPlantedLink,  // `at` is a link of another user in a sticky folder anyone may write to
  kPlantedFile,  // `at` is a regular file of another user there, and the walk writes
  kLastIsLink,   // the last component is a link, and links there are not followed
  kNotRegular,   // the last component is no regular file; `info` says what it is
  kChanging,     // the last component was replaced between each look and open
  kUnfit,        // the request's `fit` refused the last component
};

// How the last component is opened, and what it may be.
struct PathRequest {
  int flags = O_RDONLY;     // O_RDONLY, O_WRONLY or O_RDWR, O_APPEND; O_PATH only looks
  bool create = false;      // a missing file is made, exclusively, with `mode`
  mode_t mode = 0666;       // less the umask
  bool writing = false;     // the protected_regular rule applies
  bool followLast = true;   // a link as last component is followed; else kLastIsLink
  bool regularOnly = true;  // anything else is refused unopened (a FIFO would block)
  // When given, judges the last component (open as `entry`, O_PATH) before
  // it is opened: false refuses it unopened (kUnfit).
  bool (*fit)(int entry, void* context) = nullptr;
  void* fitContext = nullptr;
};

// The outcome of a walk. Closes what it holds when it goes; a caller that
// keeps a descriptor takes it out (Take).
struct WalkedPath {
  int descriptor = -1;           // the file opened
  int folder = -1;               // O_PATH: the folder that holds it, once the walk got there
  char name[NAME_MAX + 1] = {};  // its name in `folder`
  bool made = false;             // made by this walk
  struct stat info {};           // of the file opened, or of the one refused
  PathRefusal refusal = PathRefusal::kNone;
  int error = 0;
  char at[PATH_MAX] = {};  // the path as walked to the link or file refused

  WalkedPath() = default;
  WalkedPath(const WalkedPath&) = delete;
  WalkedPath& operator=(const WalkedPath&) = delete;
  ~WalkedPath() {
    if (descriptor >= 0) ::close(descriptor);
    if (folder >= 0) ::close(folder);
  }
  static int Take(int& descriptor) {
    const int taken = descriptor;
    descriptor = -1;
    return taken;
  }
};

namespace pathwalk {

// The links a path may lead through before the system gives up (ELOOP).
constexpr int kMostLinks = 40;
// Times the last component is looked at and opened again when it was
// replaced in between, before the walk gives up.
constexpr int kMostAttempts = 8;

// A sticky folder that anyone may write to, such as /tmp.
inline bool IsSharedSticky(const struct stat& folder) {
  const mode_t shared = S_ISVTX | S_IWOTH;
  return (folder.st_mode & shared) == shared;
}

// Whether `entry` of `folder` was put there by another user: the folder is
// shared and sticky, and the entry belongs to neither this process's user
// nor the folder's owner.
inline bool PlantedByAnother(const struct stat& entry, const struct stat& folder) {
  return IsSharedSticky(folder) && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

inline bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `text` followed by `more` in `into` (PATH_MAX bytes); false when it does
// not fit.
inline bool Joined(char* into, const char* text, size_t textLength, const char* more) {
  const size_t moreLength = std::strlen(more);
  if (textLength + moreLength >= PATH_MAX) return false;
  std::memmove(into + textLength, more, moreLength + 1);
  std::memmove(into, text, textLength);
  return true;
}

// Adds the component `name` to the path as walked, for messages; a path
// too long to show is cut.
inline void AddShown(char (&shown)[PATH_MAX], const char* name) {
  size_t length = std::strlen(shown);
  if (length > 0 && shown[length - 1] != '/' && length + 1 < PATH_MAX) shown[length++] = '/';
  const size_t room = PATH_MAX - 1 - length;
  const size_t nameLength = std::strlen(name);
  const size_t taken = nameLength < room ? nameLength : room;
  std::memcpy(shown + length, name, taken);
  shown[length + taken] = '\0';
}

class Walker {
 public:
  Walker(const PathRequest& request, WalkedPath& walked) : request_(request), walked_(walked) {}

  bool Open(const char* path) {
    if (path[0] == '\0') return Fail(ENOENT);
    if (!Joined(rest_, path, std::strlen(path), "")) return Fail(ENAMETOOLONG);
    if (!StartAt(rest_[0] == '/')) return false;
    const char* next = rest_;
    for (;;) {
      Component component;
      if (!Take(next, &component)) return false;
      const Step step = Visit(component, &next);
      if (step != Step::kAgain) return step == Step::kDone;
    }
  }

 private:
  enum class Step { kDone, kFailed, kAgain };

  // One name of the path, and what follows it.
  struct Component {
    char name[NAME_MAX + 1];
    const char* end;    // the text after the name
    const char* after;  // the next name, past the slashes
    bool last;
    bool folderWanted;  // not the last, or a slash follows it
  };

  // The name at `next`; a path of slashes alone names the folder it starts
  // at (".").
  bool Take(const char* next, Component* component) {
    while (*next == '/') ++next;
    const bool none = *next == '\0';
    component->end = none ? next : ::strchrnul(next, '/');
    const size_t length = none ? 1 : static_cast<size_t>(component->end - next);
    if (length > NAME_MAX) return Fail(ENAMETOOLONG);
    std::memcpy(component->name, none ? "." : next, length);
    component->name[length] = '\0';
    component->after = component->end;
    while (*component->after == '/') ++component->after;
    component->last = *component->after == '\0';
    component->folderWanted = !component->last || *component->end == '/';
    walked_.name[0] = '\0';
    if (component->last) std::memcpy(walked_.name, component->name, length + 1);
    return true;
  }

  // Looks at the name in the folder reached, and goes on from it: into a
  // folder, along a link, or to the file at the end. kAgain with `next` at
  // what is left to walk.
  Step Visit(const Component& component, const char** next) {
    const char* name = component.name;
    const int entry = OpenEntry(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) {
      const int error = errno;
      if (error != ENOENT || !component.last || !request_.create) return Failed(Fail(error));
      if (component.folderWanted) return Failed(Fail(EISDIR));
      return Make(name);  // kAgain when something came there meanwhile
    }
    struct stat info {};
    if (::fstat(entry, &info) != 0) return Failed(FailClosing(entry, errno));
    if (S_ISLNK(info.st_mode) && (component.folderWanted || request_.followLast)) {
      if (!Follow(entry, info, name, component.end)) return Step::kFailed;
      *next = rest_;
      return Step::kAgain;
    }
    if (component.folderWanted && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode))
      return Failed(FailClosing(entry, ENOTDIR));
    if (!component.last) {
      ::close(walked_.folder);
      walked_.folder = entry;
      atRoot_ = false;
      AddShown(shown_, name);
      *next = component.after;
      return Step::kAgain;
    }
    return OpenLast(entry, info, name);  // kAgain when replaced in between
  }

  bool Fail(int error) {
    walked_.refusal = PathRefusal::kSystem;
    walked_.error = error;
    return false;
  }

  bool FailClosing(int descriptor, int error) {
    ::close(descriptor);
    return Fail(error);
  }

  bool Refuse(PathRefusal refusal, const char* name, const struct stat& info) {
    walked_.refusal = refusal;
    walked_.info = info;
    std::memcpy(walked_.at, shown_, sizeof shown_);
    AddShown(walked_.at, name);
    return false;
  }

  static Step Failed(bool /*failed*/) { return Step::kFailed; }

  // One more look, or the walk gives up on a name that keeps changing.
  Step Again(const char* name, const struct stat& info) {
    if (++attempts_ < kMostAttempts) return Step::kAgain;
    return Failed(Refuse(PathRefusal::kChanging, name, info));
  }

  // The walk begins at "/" or the working folder.
  bool StartAt(bool root) {
    if (walked_.folder >= 0) ::close(walked_.folder);
    walked_.folder = ::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (walked_.folder < 0) return Fail(errno);
    atRoot_ = root;
    shown_[0] = root ? '/' : '\0';
    shown_[1] = '\0';
    return true;
  }

  // Follows the link open as `entry` (named `name`, `info` its lstat) when
  // its folder lets it be followed: what it points to takes its place at
  // the front of the rest of the path, `end` on.
  bool Follow(int entry, const struct stat& info, const char* name, const char* end) {
    struct stat folder {};
    if (::fstat(walked_.folder, &folder) != 0) return FailClosing(entry, errno);
    if (PlantedByAnother(info, folder)) {
      ::close(entry);
      return Refuse(PathRefusal::kPlantedLink, name, info);
    }
    if (++links_ > kMostLinks) return FailClosing(entry, ELOOP);
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(entry, "", target, sizeof target);
    const int error = errno;
    ::close(entry);
    if (length < 0) return Fail(error);
    if (length == 0) return Fail(ENOENT);
    if (static_cast<size_t>(length) >= sizeof target) return Fail(ENAMETOOLONG);
    if (!Joined(rest_, target, static_cast<size_t>(length), end)) return Fail(ENAMETOOLONG);
    return target[0] == '/' ? StartAt(true) : true;
  }

  // Opens `name` in the folder reached. A name in "/" is opened by its own
  // absolute path, which the kernel looks up from the same root with no
  // link on the way: an emulator that serves a system's files from a
  // folder of its own (qemu's -L) takes "/" itself for that folder, but
  // leaves alone the paths that are not in it.
  int OpenEntry(const char* name, int flags, mode_t mode = 0) const {
    if (!atRoot_) return ::openat(walked_.folder, name, flags, mode);
    char rooted[NAME_MAX + 2] = "/";
    std::memcpy(rooted + 1, name, std::strlen(name) + 1);
    return ::open(rooted, flags, mode);
  }

  // Makes the missing last component `name`, exclusively.
  Step Make(const char* name) {
    const int made = OpenEntry(
        name, request_.flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, request_.mode);
    if (made >= 0) {
      walked_.made = true;
      return Keep(made);
    }
    if (errno == EEXIST) return Again(name, walked_.info);
    return Failed(Fail(errno));
  }

  // Opens the last component `name` of the folder reached, which `entry`
  // (its lstat `info`) looked at.
  Step OpenLast(int entry, const struct stat& info, const char* name) {
    const bool fit = request_.fit == nullptr || request_.fit(entry, request_.fitContext);
    ::close(entry);
    if (S_ISLNK(info.st_mode)) return Failed(Refuse(PathRefusal::kLastIsLink, name, info));
    if (request_.regularOnly && !S_ISREG(info.st_mode))
      return Failed(Refuse(PathRefusal::kNotRegular, name, info));
    if (request_.writing && S_ISREG(info.st_mode)) {
      struct stat folder {};
      if (::fstat(walked_.folder, &folder) != 0) return Failed(Fail(errno));
      if (PlantedByAnother(info, folder))
        return Failed(Refuse(PathRefusal::kPlantedFile, name, info));
    }
    if (!fit) return Failed(Refuse(PathRefusal::kUnfit, name, info));
    // O_NONBLOCK: what took the file's place meanwhile may be a FIFO, whose
    // open would wait for the other end.
    const int descriptor =
        OpenEntry(name, request_.flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
      const int error = errno;
      if (error == ELOOP || error == ENOENT) return Again(name, info);
      return Failed(Fail(error));
    }
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0) return Failed(FailClosing(descriptor, errno));
    if (!SameObject(opened, info)) {
      ::close(descriptor);
      return Again(name, info);
    }
    return Keep(descriptor);
  }

  // The file opened as `descriptor` is the walk's outcome.
  Step Keep(int descriptor) {
    if ((request_.flags & (O_PATH | O_NONBLOCK)) == 0) {
      const int status = ::fcntl(descriptor, F_GETFL);
      if (status < 0 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0)
        return Failed(FailClosing(descriptor, errno));
    }
    if (::fstat(descriptor, &walked_.info) != 0) return Failed(FailClosing(descriptor, errno));
    walked_.descriptor = descriptor;
    return Step::kDone;
  }

  const PathRequest& request_;
  WalkedPath& walked_;
  char rest_[PATH_MAX];   // what is left of the path to walk
  char shown_[PATH_MAX];  // the folder reached, as a path, for messages
  bool atRoot_ = false;   // the folder reached is "/"
  int links_ = 0;
  int attempts_ = 0;
};

}  // namespace pathwalk

// Walks `path` and opens its last component as `request` says. True with
// `walked.descriptor` open; false with `walked.refusal` saying why.
inline bool OpenWalkedPath(const char* path, const PathRequest& request, WalkedPath& walked) {
  return pathwalk::Walker(request, walked).Open(path);
}

}  // namespace tqindex

#endif  // TQINDEX_SHARED_PATHWALK_H
