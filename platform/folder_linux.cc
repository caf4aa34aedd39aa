// Linux: the folder steps, the syncs, and the ACL and attribute copy
// through libacl and libattr, as file-copying tools do it.
#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folder.h"

namespace {

const char LOCKED[] = "locked by another run";

std::string reason(int error) { return std::strerror(error); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the name still leads to the file open at `fd`, whose status goes
// to `opened`.
bool name_holds(const Folder& folder, const std::string& name, int fd,
                struct stat* opened) {
  struct stat named;
  return fstat(fd, opened) == 0 &&
         fstatat(folder.fd.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         same_file(*opened, named);
}

// Why the file found at a work file's name may not be taken over; empty
// when it may.
std::string refuse_leftover(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "in the way: not a regular file";
  if (st.st_nlink != 1) return "in the way: a file with other links";
  if (st.st_uid != geteuid()) return "in the way: belongs to another user";
  return {};
}

// Opens what is at a work file's name for a closer look, if it may be taken
// over at all. Returns an empty string with `old` open, or with `old` left
// closed when nothing is there; otherwise why not.
std::string open_leftover(const Folder& folder, const std::string& name,
                          UniqueFd* old) {
  struct stat st;
  if (fstatat(folder.fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::string() : reason(errno);
  }
  std::string why = refuse_leftover(st);
  if (!why.empty()) return why;
  UniqueFd fd(openat(folder.fd.fd, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return reason(errno);
  struct stat opened;
  // Replaced since the look: another run is at work on the name.
  if (fstat(fd.fd, &opened) != 0 || !same_file(opened, st)) return LOCKED;
  *old = std::move(fd);
  return {};
}

// Removes a leftover work file at `name`, holding its lock while checking
// and removing it so that a run still using it keeps it.
std::string take_over(const Folder& folder, const std::string& name) {
  UniqueFd old;
  std::string why = open_leftover(folder, name, &old);
  if (!why.empty() || old.fd < 0) return why;
  if (flock(old.fd, LOCK_EX | LOCK_NB) != 0) return LOCKED;
  // Locked now: check that the name still holds what was looked at.
  struct stat st;
  if (!name_holds(folder, name, old.fd, &st)) return LOCKED;
  if (unlinkat(folder.fd.fd, name.c_str(), 0) != 0) return reason(errno);
  return {};
}

// libacl and libattr report through this; only the first errno is kept.
struct CopyErrors {
  error_context context;
  int error;
};

extern "C" void keep_errno(error_context* context, const char*, ...) {
  CopyErrors* errors = reinterpret_cast<CopyErrors*>(context);
  if (errors->error == 0) errors->error = errno != 0 ? errno : EIO;
}

const char ACCESS_ACL[] = "system.posix_acl_access";

// What a file carries besides its mode, as far as copying it needs to know.
struct Extras {
  bool acl;         // an access ACL beyond the mode
  bool attributes;  // any other extended attribute
  int error;        // errno of a listing that failed; 0 otherwise
};

// One listing of the file's extended attribute names: most files have none,
// and then neither library needs to be called.
Extras look_for_extras(int fd) {
  char names[1024];
  ssize_t n = flistxattr(fd, names, sizeof names);
  if (n < 0) {
    // No support on this file system: nothing to carry. Too many to list
    // here: the libraries list them again anyway.
    if (errno == ENOTSUP) return {false, false, 0};
    if (errno == ERANGE) return {true, true, 0};
    return {false, false, errno};
  }
  Extras extras{false, false, 0};
  for (const char* name = names; name < names + n;
       name += std::strlen(name) + 1) {
    if (std::strcmp(name, ACCESS_ACL) == 0) {
      extras.acl = true;
    } else {
      extras.attributes = true;
    }
  }
  return extras;
}

}  // namespace

int open_folder(const std::string& path, Folder* folder) {
  const char* at = path.empty() ? "." : path.c_str();
  UniqueFd fd(open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) return errno;
  folder->fd = std::move(fd);
  folder->path = at;
  folder->dev = st.st_dev;
  folder->ino = st.st_ino;
  return 0;
}

std::string open_input(const Folder& folder, const std::string& name,
                       UniqueFd* input, struct stat* status) {
  // O_NONBLOCK keeps a fifo put in the file's place from hanging the open.
  UniqueFd fd(openat(folder.fd.fd, name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return errno == ELOOP ? "a symbolic link" : reason(errno);
  if (fstat(fd.fd, status) != 0) return reason(errno);
  if (!S_ISREG(status->st_mode)) return "not a regular file";
  *input = std::move(fd);
  return {};
}

std::string create_work_file(const Folder& folder, const std::string& name,
                             UniqueFd* work, struct stat* status) {
  struct stat unused;
  if (status == nullptr) status = &unused;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(openat(folder.fd.fd, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (fd.fd >= 0) {
      // Another run may take a new file over between its creation and its
      // lock; once locked, the name must still lead to it.
      if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0 ||
          !name_holds(folder, name, fd.fd, status)) {
        return LOCKED;
      }
      *work = std::move(fd);
      return {};
    }
    if (errno != EEXIST) return reason(errno);
    // A second file at the name means another run made it meanwhile.
    if (attempt == 1) return LOCKED;
    std::string why = take_over(folder, name);
    if (!why.empty()) return why;
  }
  return LOCKED;
}

std::string probe_work_file(const Folder& folder, const std::string& name) {
  if (faccessat(folder.fd.fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return reason(errno);
  }
  UniqueFd old;
  std::string why = open_leftover(folder, name, &old);
  if (!why.empty() || old.fd < 0) return why;
  // A shared lock conflicts with a running run's and changes nothing.
  if (flock(old.fd, LOCK_SH | LOCK_NB) != 0) return LOCKED;
  return {};
}

std::string check_owner(const struct stat& input) {
  if (geteuid() == 0) return {};
  bool group_ok = input.st_gid == getegid();
  gid_t groups[256];
  int count = getgroups(256, groups);
  for (int i = 0; i < count && !group_ok; ++i) {
    group_ok = groups[i] == input.st_gid;
  }
  if (input.st_uid != geteuid() || !group_ok) {
    return "cannot keep its owner and group: " + reason(EPERM);
  }
  return {};
}

std::string carry_attributes(int input_fd, const struct stat& input,
                             int work_fd, const struct stat& work) {
  // Owner and group first: a change of owner may clear set-id bits, and the
  // mode and ACL below are the input's whoever owns the copy.
  if ((work.st_uid != input.st_uid || work.st_gid != input.st_gid) &&
      fchown(work_fd, input.st_uid, input.st_gid) != 0) {
    return "cannot keep its owner and group: " + reason(errno);
  }
  Extras in = look_for_extras(input_fd);
  // An ACL the work file inherited from a default ACL of the folder.
  Extras made = look_for_extras(work_fd);
  if (in.error != 0 || made.error != 0) {
    return "cannot read its extended attributes: " +
           reason(in.error != 0 ? in.error : made.error);
  }
  CopyErrors errors{{keep_errno, nullptr, nullptr}, 0};
  if (in.acl || made.acl) {
    // The mode and the access ACL together; what was inherited goes.
    if (perm_copy_fd("input", input_fd, "work file", work_fd,
                     &errors.context) != 0) {
      return "cannot keep its permissions: " +
             reason(errors.error != 0 ? errors.error : errno);
    }
    // Set-id and sticky bits are not part of an ACL.
    if ((input.st_mode & 07000) != 0 &&
        fchmod(work_fd, input.st_mode & 07777) != 0) {
      return "cannot keep its permissions: " + reason(errno);
    }
  } else if ((work.st_mode & 07777) != (input.st_mode & 07777) &&
             fchmod(work_fd, input.st_mode & 07777) != 0) {
    return "cannot keep its permissions: " + reason(errno);
  }
  if (in.attributes) {
    errors.error = 0;
    if (attr_copy_fd("input", input_fd, "work file", work_fd, nullptr,
                     &errors.context) != 0) {
      return "cannot keep its extended attributes: " +
             reason(errors.error != 0 ? errors.error : errno);
    }
  }
  return {};
}

std::string check_writable(const Folder& folder, const std::string& name,
                           const struct stat& read) {
  if ((read.st_mode & 0222) == 0) return "read-only";
  // The mode alone does not say whether this user may write it, unless the
  // user is root or the owner with the owner's write bit: then only a
  // read-only mount or an immutable file could say no, and the rename would
  // fail on either.
  static const uid_t user = geteuid();  // a system call each time asked
  if (user == 0 || (user == read.st_uid && (read.st_mode & S_IWUSR) != 0)) {
    return {};
  }
  if (faccessat(folder.fd.fd, name.c_str(), W_OK, AT_EACCESS) != 0) {
    return reason(errno);
  }
  return {};
}

std::string check_replaceable(const Folder& folder, const std::string& name,
                              const struct stat& read) {
  struct stat now;
  if (fstatat(folder.fd.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(now, read) || now.st_size != read.st_size ||
      !same_time(now.st_mtim, read.st_mtim) ||
      !same_time(now.st_ctim, read.st_ctim)) {
    return (read.st_mode & 0222) == 0 ? "read-only"
                                      : "changed while being rewritten";
  }
  return check_writable(folder, name, read);
}

#ifdef ZANDROVE_NO_SYNC
void start_writeback(int) {}
int sync_data(int) { return 0; }
int sync_file_system(int) { return 0; }
int sync_folder(const Folder&) { return 0; }
#else
void start_writeback(int fd) {
  // Only a hint to the kernel: its result changes nothing we do.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int sync_data(int fd) { return fdatasync(fd) == 0 ? 0 : errno; }

int sync_file_system(int fd) { return syncfs(fd) == 0 ? 0 : errno; }

int sync_folder(const Folder& folder) {
  return fsync(folder.fd.fd) == 0 ? 0 : errno;
}
#endif

int rename_in(const Folder& folder, const std::string& from,
              const std::string& to) {
  return renameat(folder.fd.fd, from.c_str(), folder.fd.fd, to.c_str()) == 0
             ? 0
             : errno;
}

void remove_in(const Folder& folder, const std::string& name) {
  unlinkat(folder.fd.fd, name.c_str(), 0);
}
