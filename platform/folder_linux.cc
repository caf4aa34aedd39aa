// Linux: the folder steps, the syncs, and the ACL and attribute copy
// through libacl and libattr, as file-copying tools do it.
#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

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
// when it may. Some file systems make every owner up (a FAT disk mounted
// with uid=): there the folder seems to belong to the same user as every
// file in it, and root takes over a file of that user's too.
std::string refuse_leftover(const Folder& folder, const struct stat& st) {
  static const uid_t user = geteuid();
  if (!S_ISREG(st.st_mode)) return "in the way: not a regular file";
  if (st.st_nlink != 1) return "in the way: a file with other links";
  bool made_up = user == 0 && folder.made_up_owners && st.st_uid == folder.uid;
  if (st.st_uid != user && !made_up) {
    return "in the way: belongs to another user";
  }
  return {};
}

constexpr unsigned long FUSE_MAGIC = 0x65735546;

// The type of the file system under `fd`; 0 when it cannot be told.
unsigned long file_system_type(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return 0;
  return static_cast<unsigned long>(fs.f_type);
}

// Whether a file system of `type` takes owners from its mount options.
bool owners_made_up(unsigned long type) {
  switch (type) {
    case 0x4d44:       // FAT
    case 0x2011BAB0:   // exFAT
    case 0x5346544e:   // NTFS
    case 0x7366746e:   // NTFS (ntfs3)
    case FUSE_MAGIC:   // FUSE, which serves FAT, exFAT and NTFS here
    case 0x517B:       // SMB
    case 0xFF534D42:   // CIFS
    case 0xFE534D42:   // SMB2
      return true;
    default:
      return false;
  }
}

// Whether some process holds a flock() lock on the file `st` describes, as
// the kernel lists them, without taking one: a lock taken only to look
// could make a run that is just creating the file think it is not its own.
bool flock_held(const struct stat& st) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  char line[256];
  bool held = false;
  while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:1234567 0 EOF"; a waiter's line
    // holds "->" and no lock.
    char kind[16];
    unsigned major_id, minor_id;
    unsigned long long inode;
    if (std::strstr(line, "->") == nullptr &&
        std::sscanf(line, "%*s %15s %*s %*s %*s %x:%x:%llu", kind, &major_id,
                    &minor_id, &inode) == 4 &&
        std::strcmp(kind, "FLOCK") == 0) {
      held = major_id == major(st.st_dev) && minor_id == minor(st.st_dev) &&
             inode == st.st_ino;
    }
  }
  std::fclose(locks);
  return held;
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
  std::string why = refuse_leftover(folder, st);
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

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` (`size` bytes) and `start` are alike from their first
// bytes for as far as the shorter goes: the same but for the case of
// letters, ASCII ones always and others where the locale folds them. A
// character cut short at the end of `text` compares by its bytes.
bool alike_from_start(const char* text, std::size_t size,
                      const std::string& start) {
  bool wide = MB_CUR_MAX > 1;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < size && j < start.size()) {
    unsigned char x = static_cast<unsigned char>(text[i]);
    unsigned char y = static_cast<unsigned char>(start[j]);
    if (wide && (x >= 0x80 || y >= 0x80)) {
      wchar_t a, b;
      std::mbstate_t state_a{}, state_b{};
      std::size_t len_a = std::mbrtowc(&a, text + i, size - i, &state_a);
      std::size_t len_b =
          std::mbrtowc(&b, start.data() + j, start.size() - j, &state_b);
      bool whole = len_a != 0 && len_a <= size - i && len_b != 0 &&
                   len_b <= start.size() - j;
      if (whole) {
        if (a != b && std::towlower(a) != std::towlower(b)) return false;
        i += len_a;
        j += len_b;
        continue;
      }
    }
    if (ascii_lower(text[i]) != ascii_lower(start[j])) return false;
    ++i;
    ++j;
  }
  return true;
}

// Why the file open at `fd` is not a work file this tool left: it holds
// bytes, and they neither begin with one of `own_starts` nor are a
// beginning of one (a run killed a few bytes in). Reads no more than the
// longest of them. Empty when it is the tool's own.
std::string refuse_content(int fd, const std::vector<std::string>& own_starts) {
  std::size_t longest = 0;
  for (const std::string& start : own_starts) {
    longest = std::max(longest, start.size());
  }
  std::string head(longest, '\0');
  std::size_t size = 0;
  while (size < longest) {
    ssize_t got =
        pread(fd, head.data() + size, longest - size, static_cast<off_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return reason(errno);
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size == 0) return {};
  for (const std::string& start : own_starts) {
    if (alike_from_start(head.data(), size, start)) return {};
  }
  return "in the way: not a work file of this tool";
}

// Removes a leftover work file at `name`, holding its lock while checking
// and removing it so that a run still using it keeps it.
std::string take_over_leftover(const Folder& folder, const std::string& name,
                               const std::vector<std::string>& own_starts) {
  UniqueFd old;
  std::string why = open_leftover(folder, name, &old);
  if (!why.empty() || old.fd < 0) return why;
  if (flock(old.fd, LOCK_EX | LOCK_NB) != 0) return LOCKED;
  // Locked now, so no run of ours writes it any more: what it holds is
  // what it will hold, and the bytes are read from the file to be removed.
  why = refuse_content(old.fd, own_starts);
  if (!why.empty()) return why;
  // Check that the name still holds what was looked at.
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
const char DEFAULT_ACL[] = "system.posix_acl_default";
// The size of an ACL attribute that holds the three entries of the mode
// bits alone (a header of 4 bytes, 8 bytes an entry): anything longer has
// entries of its own.
constexpr ssize_t MODE_ONLY_ACL_SIZE = 4 + 3 * 8;

// Whether the file has an access ACL beyond its mode bits: 1, 0, or -1 with
// errno. Asked for by name (some file systems serve an ACL without listing
// it among the file's attributes), and by size, which tells an ACL with
// entries of its own from one that only restates the mode, as libacl's
// acl_extended_fd does with one call less.
int has_acl(int fd) {
  ssize_t size = fgetxattr(fd, ACCESS_ACL, nullptr, 0);
  if (size >= 0) return size > MODE_ONLY_ACL_SIZE ? 1 : 0;
  return errno == ENODATA || errno == ENOTSUP || errno == ENOSYS ? 0 : -1;
}

// Whether the file has extended attributes other than ACLs: 1, 0, or -1 with
// errno. One listing of names; most files have none, and then libattr need
// not be called.
int has_attributes(int fd) {
  char names[1024];
  ssize_t n = flistxattr(fd, names, sizeof names);
  if (n < 0) {
    // No support on this file system: nothing to carry. Too many to list
    // here: libattr lists them again anyway.
    if (errno == ENOTSUP) return 0;
    return errno == ERANGE ? 1 : -1;
  }
  for (const char* name = names; name < names + n;
       name += std::strlen(name) + 1) {
    if (std::strncmp(name, "system.posix_acl_", 17) != 0) return 1;
  }
  return 0;
}

// What differs between the work file as it is now and the input, in the
// terms a user reads; empty when owner, group and mode all match.
std::string compare_attributes(const struct stat& input,
                               const struct stat& made) {
  if (made.st_uid != input.st_uid || made.st_gid != input.st_gid) {
    return "cannot keep its owner and group";
  }
  mode_t lost = (input.st_mode & ~made.st_mode) & 07000;
  if ((lost & S_ISUID) != 0) return "cannot keep its set-user-ID bit";
  if ((lost & S_ISGID) != 0) return "cannot keep its set-group-ID bit";
  if ((made.st_mode & 07777) != (input.st_mode & 07777)) {
    char modes[64];
    std::snprintf(modes, sizeof modes,
                  "cannot keep its permissions (%04o, not %04o)",
                  static_cast<unsigned>(made.st_mode & 07777),
                  static_cast<unsigned>(input.st_mode & 07777));
    return modes;
  }
  return {};
}

}  // namespace

int open_folder(const std::string& path, Folder* folder) {
  const char* at = path.empty() ? "." : path.c_str();
  UniqueFd fd(open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) return errno;
  adopt_folder(std::move(fd), st, at, folder);
  return 0;
}

void adopt_folder(UniqueFd fd, const struct stat& status,
                  const std::string& path, Folder* folder) {
  folder->locked = inode_lock(fd.fd);
  folder->default_acl = fgetxattr(fd.fd, DEFAULT_ACL, nullptr, 0) > 0;
  unsigned long type = file_system_type(fd.fd);
  folder->made_up_owners = owners_made_up(type);
  folder->sync_by_file = type == FUSE_MAGIC;
  folder->fd = std::move(fd);
  folder->path = path;
  folder->dev = status.st_dev;
  folder->ino = status.st_ino;
  folder->mode = status.st_mode;
  folder->uid = status.st_uid;
  folder->gid = status.st_gid;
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
                             const std::vector<std::string>* own_starts,
                             UniqueFd* work, struct stat* status, bool* taken) {
  *taken = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(openat(folder.fd.fd, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (fd.fd >= 0) {
      // Another run may take a new file over between its creation and its
      // lock; once locked, the name must still lead to it.
      if (flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) return LOCKED;
        // No locks here at all: the new file is ours to remove.
        if (name_holds(folder, name, fd.fd, status)) {
          unlinkat(folder.fd.fd, name.c_str(), 0);
        }
        return "cannot lock it: " + reason(error);
      }
      if (!name_holds(folder, name, fd.fd, status)) return LOCKED;
      *work = std::move(fd);
      return {};
    }
    if (errno != EEXIST) return reason(errno);
    if (own_starts == nullptr) {
      *taken = true;
      return {};
    }
    // A second file at the name means another run made it meanwhile.
    if (attempt == 1) return LOCKED;
    std::string why = take_over_leftover(folder, name, *own_starts);
    if (!why.empty()) return why;
  }
  return LOCKED;
}

bool name_status(const Folder& folder, const std::string& name,
                 struct stat* status) {
  return fstatat(folder.fd.fd, name.c_str(), status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string probe_work_file(const Folder& folder, const std::string& name,
                            const std::vector<std::string>& own_starts) {
  if (faccessat(folder.fd.fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return reason(errno);
  }
  UniqueFd old;
  std::string why = open_leftover(folder, name, &old);
  if (!why.empty() || old.fd < 0) return why;
  struct stat st;
  if (fstat(old.fd, &st) != 0) return reason(errno);
  if (flock_held(st)) return LOCKED;
  return refuse_content(old.fd, own_starts);
}

int create_unnamed_file(const Folder& folder, UniqueFd* work,
                        struct stat* status) {
  UniqueFd fd(openat(folder.fd.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                     0600));
  if (fd.fd < 0) {
    // Kernels and file systems without unnamed files say so in these ways.
    bool unsupported = errno == EOPNOTSUPP || errno == EISDIR ||
                       errno == EINVAL || errno == ENOSYS;
    return unsupported ? EOPNOTSUPP : errno;
  }
  if (fstat(fd.fd, status) != 0) return errno;
  *work = std::move(fd);
  return 0;
}

std::string predict_attributes(const Folder& folder,
                               const struct stat& input) {
  static const uid_t user = geteuid();
  if (user == 0) return {};
  // A new file gets the folder's group in a set-group-ID folder, and the
  // user's own group elsewhere; any other group takes a change of group.
  gid_t made_group = (folder.mode & S_ISGID) != 0 ? folder.gid : getegid();
  bool member = input.st_gid == getegid();
  gid_t groups[256];
  int count = getgroups(256, groups);
  for (int i = 0; i < count && !member; ++i) member = groups[i] == input.st_gid;
  if (input.st_uid != user || (input.st_gid != made_group && !member)) {
    return "cannot keep its owner and group: " + reason(EPERM);
  }
  // The kernel drops the set-group-ID bit of a file whose group the user is
  // not in.
  if ((input.st_mode & S_ISGID) != 0 && !member) {
    return "cannot keep its set-group-ID bit";
  }
  return {};
}

std::string inode_lock(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return {};
  if ((flags & FS_IMMUTABLE_FL) != 0) return "immutable";
  if ((flags & FS_APPEND_FL) != 0) return "append-only";
  return {};
}

std::string carry_attributes(const Folder& folder, int input_fd,
                             const struct stat& input, int work_fd,
                             const struct stat& work) {
  // Owner and group first: a change of owner may clear set-id bits, and the
  // mode and ACL below are the input's whoever owns the copy.
  if ((work.st_uid != input.st_uid || work.st_gid != input.st_gid) &&
      fchown(work_fd, input.st_uid, input.st_gid) != 0) {
    return "cannot keep its owner and group: " + reason(errno);
  }
  int in_acl = has_acl(input_fd);
  // An ACL the work file inherited from a default ACL of the folder.
  int made_acl = in_acl < 0 || !folder.default_acl ? 0 : has_acl(work_fd);
  if (in_acl < 0 || made_acl < 0) {
    return "cannot read its ACL: " + reason(errno);
  }
  CopyErrors errors{{keep_errno, nullptr, nullptr}, 0};
  bool mode_set = false;
  if (in_acl == 1 || made_acl == 1) {
    // The mode and the access ACL together; what was inherited goes.
    if (perm_copy_fd("input", input_fd, "work file", work_fd,
                     &errors.context) != 0) {
      return "cannot keep its permissions: " +
             reason(errors.error != 0 ? errors.error : errno);
    }
  } else if ((work.st_mode & 07777) != (input.st_mode & 07777)) {
    if (fchmod(work_fd, input.st_mode & 07777) != 0) {
      return "cannot keep its permissions: " + reason(errno);
    }
    mode_set = true;
  }
  int attributes = has_attributes(input_fd);
  if (attributes < 0) {
    return "cannot read its extended attributes: " + reason(errno);
  }
  if (attributes == 1) {
    errors.error = 0;
    if (attr_copy_fd("input", input_fd, "work file", work_fd, nullptr,
                     &errors.context) != 0) {
      return "cannot keep its extended attributes: " +
             reason(errors.error != 0 ? errors.error : errno);
    }
  }
  // Carried, now verified: a file system may keep a mode of its own after an
  // ACL was written, and the kernel quietly drops a set-group-ID bit for a
  // group the user is not in.
  struct stat made;
  if (fstat(work_fd, &made) != 0) return reason(errno);
  if ((made.st_mode & 07777) != (input.st_mode & 07777) && !mode_set) {
    if (fchmod(work_fd, input.st_mode & 07777) != 0) {
      return "cannot keep its permissions: " + reason(errno);
    }
    if (fstat(work_fd, &made) != 0) return reason(errno);
  }
  return compare_attributes(input, made);
}

void expect_name_removed(const Folder& folder, const std::string& name,
                         struct stat* read) {
  struct stat now;
  if (fstatat(folder.fd.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(now, *read) && now.st_size == read->st_size &&
      same_time(now.st_mtim, read->st_mtim)) {
    read->st_ctim = now.st_ctim;
  }
}

std::string check_work_name(const Folder& folder, const std::string& work_name,
                            const struct stat& work) {
  struct stat named;
  if (fstatat(folder.fd.fd, work_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !same_file(named, work)) {
    return "its work file was replaced meanwhile";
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

int remove_work_file(const Folder& folder, const std::string& name, int fd) {
  // Only ever our own file: the descriptor, not the name, is cut. A cut
  // that fails leaves the removal to go ahead as it always did.
  [[maybe_unused]] int cut = ftruncate(fd, 0);
  return unlinkat(folder.fd.fd, name.c_str(), 0) == 0 ? 0 : errno;
}
