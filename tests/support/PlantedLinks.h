// Symbolic links on the way to a path that a writer appends to, in folders
// of several kinds and owners: the cases of the rule by which the tool's
// writers and the host's log follow such a link. In a sticky folder that
// anyone may write to, only a link of the writer's user or of the folder's
// owner is followed, and a chain of links is judged link by link; elsewhere
// every link is followed. The link may be the file's own name or a folder's
// on the way. Beside them, files that another user made in such a folder,
// which a writer keeps out of.
//
// Making files of other users takes root; the tests skip themselves
// otherwise.
#ifndef TQINDEX_TESTS_PLANTEDLINKS_H
#define TQINDEX_TESTS_PLANTEDLINKS_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Fixtures.h"

namespace tqtest {

// Users by the role they play; the others are numbers no account needs.
enum class Role { kCaller, kFolderOwner, kStranger };

struct PlantedLinkCase {
  const char* what;
  mode_t folderMode;
  bool folderOfCaller;  // else of a user of its own
  Role linkOwner;
  bool viaCallersLink;  // the path is the caller's link to the link of the case
  bool followed;
};

const PlantedLinkCase kPlantedLinkCases[] = {
    {"sticky shared folder, a stranger's link", 01777, true, Role::kStranger, false, false},
    {"sticky shared folder of another user, a stranger's link", 01777, false, Role::kStranger,
     false, false},
    {"sticky shared folder, the caller's link to a stranger's", 01777, true, Role::kStranger, true,
     false},
    {"sticky shared folder of another user, the caller's link", 01777, false, Role::kCaller, false,
     true},
    {"sticky shared folder of another user, its owner's link", 01777, false, Role::kFolderOwner,
     false, true},
    {"sticky folder that only its group may write to", 01770, true, Role::kStranger, false, true},
    {"shared folder without the sticky bit", 0777, true, Role::kStranger, false, true},
};

constexpr uid_t kFolderOwnerUid = 4201;
constexpr uid_t kStrangerUid = 4202;

inline uid_t UidOf(Role role) {
  switch (role) {
    case Role::kCaller:
      return ::geteuid();
    case Role::kFolderOwner:
      return kFolderOwnerUid;
    case Role::kStranger:
      break;
  }
  return kStrangerUid;
}

// Where the case's link stands: at the file's own name, or at the name of
// the folder the file is in (the link leading to the target's folder).
enum class LinkAt { kFile, kFolder };

// Makes `base`/shared as the case says, with the case's link in it to
// `target`; returns the path to write to, or "" when a step failed. With
// LinkAt::kFolder the link points to the folder of `target`, and the path
// goes through it to the target's name.
inline std::string PlantLink(const std::string& base, const PlantedLinkCase& c,
                             const std::string& target, LinkAt at = LinkAt::kFile) {
  const size_t slash = target.rfind('/');
  if (at == LinkAt::kFolder && slash != std::string::npos) {
    const std::string folder = PlantLink(base, c, target.substr(0, slash));
    return folder.empty() ? folder : folder + target.substr(slash);
  }
  const std::string folder = base + "/shared";
  const std::string link = folder + "/planted";
  const std::string callers = folder + "/mine";
  const uid_t folderOwner = c.folderOfCaller ? ::geteuid() : kFolderOwnerUid;
  if (::mkdir(folder.c_str(), 0700) != 0 || ::chown(folder.c_str(), folderOwner, 0) != 0 ||
      ::chmod(folder.c_str(), c.folderMode) != 0 || ::symlink(target.c_str(), link.c_str()) != 0 ||
      ::lchown(link.c_str(), UidOf(c.linkOwner), 0) != 0)
    return std::string();
  if (!c.viaCallersLink) return link;
  return ::symlink(link.c_str(), callers.c_str()) == 0 ? callers : std::string();
}

// Removes what PlantLink made.
inline void RemovePlantedLink(const std::string& base) {
  const std::string folder = base + "/shared";
  ::unlink((folder + "/mine").c_str());
  ::unlink((folder + "/planted").c_str());
  ::rmdir(folder.c_str());
}

struct PlantedFileCase {
  const char* what;
  mode_t folderMode;
  Role fileOwner;  // the folder is the folder owner's
  bool written;
};

const PlantedFileCase kPlantedFileCases[] = {
    {"sticky shared folder, a stranger's file", 01777, Role::kStranger, false},
    {"sticky shared folder, the caller's file", 01777, Role::kCaller, true},
    {"sticky shared folder, its owner's file", 01777, Role::kFolderOwner, true},
    {"sticky folder that only its group may write to", 01770, Role::kStranger, true},
    {"shared folder without the sticky bit", 0777, Role::kStranger, true},
};

// Makes `base`/shared, of the folder owner, as the case says, with the
// case's file in it holding `bytes` (mode 0666); returns its path, or ""
// when a step failed.
inline std::string PlantFile(const std::string& base, const PlantedFileCase& c,
                             const std::string& bytes) {
  const std::string folder = base + "/shared";
  const std::string file = folder + "/planted";
  if (::mkdir(folder.c_str(), 0700) != 0 || ::chown(folder.c_str(), kFolderOwnerUid, 0) != 0 ||
      ::chmod(folder.c_str(), c.folderMode) != 0)
    return std::string();
  WriteFile(file, bytes);
  if (::chown(file.c_str(), UidOf(c.fileOwner), 0) != 0 || ::chmod(file.c_str(), 0666) != 0)
    return std::string();
  return file;
}

}  // namespace tqtest

#endif  // TQINDEX_TESTS_PLANTEDLINKS_H
