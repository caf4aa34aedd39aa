// The tool on file systems other than the machine's own, each made as an
// image and mounted through FUSE for one test: FAT and exFAT (names that
// differ only in case are one file, and each spelling gets an inode of its
// own), ext4 served by fuse2fs (an ACL write leaves the mode as it was) and
// NTFS with ACLs (an ACL served but never listed). Needs root, /dev/fuse and
// the Debian packages .ci/deps installs; without them a test says it
// skipped and why.
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/run_tool.h"
#include "tests/scratch_dir.h"

namespace {

using Names = std::vector<std::string>;

// Runs a shell command; returns its exit status and what it printed.
int shell(const std::string& command, std::string* output) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
    output->append(buf, n);
  }
  return pclose(pipe);
}

// An image of one file system kind, mounted at `mount_point` until the end
// of the test.
struct MountedImage {
  ScratchDir dir;
  std::string mount_point = dir.at("m");
  std::string loop;  // the loop device a block-device daemon needs
  bool mounted = false;
  std::string skip;  // why it could not be mounted
  MountedImage() = default;
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;
  ~MountedImage() {
    std::string ignored;
    if (mounted) shell("umount '" + mount_point + "'", &ignored);
    if (!loop.empty()) shell("losetup -d " + loop, &ignored);
  }
};

struct ImageKind {
  const char* name;
  const char* tools;  // commands it needs
  const char* make;   // makes "img" in the current folder
  const char* mount;  // mounts DEV (the image or its loop device) on m
  bool loop;          // the daemon wants a block device
};

const ImageKind kFat = {"FAT (fusefat)", "mkfs.vfat fusefat",
                        "mkfs.vfat img", "fusefat -o rw+ DEV m", false};
const ImageKind kExfat = {"exFAT (exfat-fuse)", "mkfs.exfat mount.exfat-fuse",
                          "mkfs.exfat img", "mount.exfat-fuse DEV m", true};
const ImageKind kExt4 = {"ext4 (fuse2fs)", "mkfs.ext4 fuse2fs",
                         "mkfs.ext4 -q img", "fuse2fs DEV m", false};
const ImageKind kNtfs = {"NTFS (ntfs-3g -o acl)", "mkntfs ntfs-3g",
                         "mkntfs -F -q -f img", "ntfs-3g -o acl DEV m",
                         false};

void mount_image(const ImageKind& kind, MountedImage* image) {
  if (geteuid() != 0) {
    image->skip = "mounting an image needs root";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    image->skip = "no /dev/fuse on this machine";
    return;
  }
  std::string output;
  if (shell(std::string("for t in ") + kind.tools +
                "; do command -v $t >/dev/null || { echo missing $t; "
                "exit 1; }; done",
            &output) != 0) {
    image->skip = output + " (bash .ci/deps --ci installs it)";
    return;
  }
  std::string in = "cd '" + image->dir.path + "' && ";
  if (shell(in + "truncate -s 64M img && mkdir m && " + kind.make, &output) !=
      0) {
    image->skip = "cannot make the image: " + output;
    return;
  }
  std::string device = image->dir.at("img");
  if (kind.loop) {
    output.clear();
    if (shell("losetup -f --show '" + device + "'", &output) != 0) {
      image->skip = "no loop device: " + output;
      return;
    }
    image->loop = output.substr(0, output.find('\n'));
    device = image->loop;
  }
  std::string mount = kind.mount;
  mount.replace(mount.find("DEV"), 3, "'" + device + "'");
  output.clear();
  if (shell(in + mount, &output) != 0) {
    image->skip = std::string("cannot mount ") + kind.name + ": " + output;
    return;
  }
  image->mounted = true;
}

#define MOUNT_OR_SKIP(kind, image)                                   \
  mount_image(kind, &image);                                         \
  if (!image.mounted) {                                              \
    GTEST_SKIP() << kind.name << ": " << image.skip;                 \
  }

// The ACL of `path` in its short text form; empty when it has none.
std::string access_acl(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return {};
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Main.c and main.h (or another pair of names that differ in case alone)
// share their work file's name on a case-insensitive disk: each is
// rewritten with its own text, nothing else is left, and the dry run says
// the same lines.
void expect_case_pair_rewritten(const ImageKind& kind,
                                const std::string& upper = "Main.c",
                                const std::string& lower = "main.h",
                                const std::string& mask = "*.[ch]") {
  MountedImage image;
  MOUNT_OR_SKIP(kind, image);
  std::string dir = image.mount_point + "/ci";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  write_file(dir + "/" + upper, "int MAIN_C;\n");
  write_file(dir + "/" + lower, "int main_h;\n");
  const std::string report = kBanner + "\n" + upper +
                             ": approx. 1 statements found.\n" + lower +
                             ": approx. 2 statements found.\n\n";

  ToolRun dry = run_tool({"-n", mask}, dir);
  EXPECT_EQ(0, dry.status) << dry.errors;
  EXPECT_EQ(report, dry.output);
  EXPECT_EQ("int MAIN_C;\n", read_file(dir + "/" + upper));

  ToolRun run = run_tool({mask}, dir);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(report, run.output);
  EXPECT_EQ("", run.errors);
  EXPECT_EQ(header_for(upper) + "int MAIN_C;\n",
            without_stamp(read_file(dir + "/" + upper)));
  EXPECT_EQ(header_for(lower) + "int main_h;\n",
            without_stamp(read_file(dir + "/" + lower)));
  EXPECT_EQ((Names{upper, lower}), folder_names(dir));
}

TEST(OddDisk, CaseInsensitiveFatLosesNothing) {
  expect_case_pair_rewritten(kFat);
}

TEST(OddDisk, CaseInsensitiveExfatLosesNothing) {
  expect_case_pair_rewritten(kExfat);
}

// exFAT folds letters beyond ASCII too: the work files of "Ab.c" and "ab.h"
// with an A and an a umlaut are one name. Once the first file's rename is
// done, that name is free for the second, also where the mask matches it.
TEST(OddDisk, CaseInsensitiveExfatLosesNothingWithOtherLetters) {
  expect_case_pair_rewritten(kExfat, "\u00c4b.c", "\u00e4b.h", "*");
}

// On a disk that folds case, the work file's name may hold the leftover of
// a file spelled otherwise (Main.c killed mid-run, main.c now): its header
// names the stem in that spelling and it is still the tool's own, letters
// beyond ASCII too where the locale folds them. A user's file there stays.
// The dry run says the same lines.
TEST(OddDisk, ALeftoverSpelledOtherwiseIsTakenOverWhereTheDiskFoldsCase) {
  MountedImage image;
  MOUNT_OR_SKIP(kExfat, image);
  const struct {
    const char* left;   // the leftover's name, as it was made
    const char* bytes;  // in it
    const char* input;
    const char* locale;
    bool taken;
  } cases[] = {
      {"Main.$$$", "/*  File: Main.c   Updated:  5-Mar-2024 09:07\r\n{\n",
       "main.c", "LC_ALL=C", true},
      {"\u00c4b.$$$", "/*  File: \u00c4b.c   Updated:  5-Mar-2024 09:07\r\n",
       "\u00e4b.c", "LC_ALL=C.UTF-8", true},
      {"Main.$$$", "notes on main.c\n", "main.c", "LC_ALL=C", false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    std::string dir = image.mount_point + "/" + std::to_string(round++);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    write_file(dir + "/" + c.left, c.bytes);
    write_file(dir + "/" + c.input, "{\nx;\n}\n");
    std::string input = c.input;
    std::string work = input.substr(0, input.find('.')) + ".$$$";
    const std::string report =
        kBanner + "\n" + c.input +
        (c.taken ? ": approx. 2 statements found.\n\n"
                 : ": File open error : " + work + "\n\n");
    const std::string why =
        c.taken ? ""
                : "zandrove: " + work +
                      ": in the way: not a work file of this tool\n";
    ToolRun dry = run_tool({"-n", c.input}, dir, {.env = {c.locale}});
    EXPECT_EQ(report, dry.output);
    EXPECT_EQ(why + "zandrove: dry run: nothing was changed\n", dry.errors);
    ToolRun run = run_tool({c.input}, dir, {.env = {c.locale}});
    EXPECT_EQ(c.taken ? 0 : 1, run.status);
    EXPECT_EQ(dry.status, run.status);
    EXPECT_EQ(report, run.output);
    EXPECT_EQ(why, run.errors);
    if (c.taken) {
      EXPECT_EQ(header_for(c.input) + "{\n   x;\n}\n",
                without_stamp(read_file(dir + "/" + c.input)));
      EXPECT_EQ((Names{c.input}), folder_names(dir));
    } else {
      EXPECT_EQ(c.bytes, read_file(dir + "/" + c.left));
      EXPECT_EQ("{\nx;\n}\n", read_file(dir + "/" + c.input));
    }
  }
}

// A file with an ACL keeps its mode and its ACL on file systems that keep
// the two apart (fuse2fs) or serve the ACL without listing it (ntfs-3g).
void expect_acl_kept(const ImageKind& kind) {
  MountedImage image;
  MOUNT_OR_SKIP(kind, image);
  std::string file = image.mount_point + "/a.c";
  write_file(file, "{\nx;\n}\n", 0644);
  acl_t acl = acl_from_text("u::rw-,u:nobody:rw-,g::r--,m::rw-,o::r--");
  ASSERT_NE(nullptr, acl);
  int set = acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl);
  acl_free(acl);
  if (set != 0) GTEST_SKIP() << kind.name << " takes no ACL here";
  const std::string acl_before = access_acl(file);
  const mode_t mode_before = mode_of(file);
  ASSERT_NE(std::string::npos, acl_before.find("nobody")) << acl_before;

  ToolRun dry = run_tool({"-n", "a.c"}, image.mount_point);
  ToolRun run = run_tool({"a.c"}, image.mount_point);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(dry.output, run.output);
  EXPECT_EQ(dry.status, run.status);
  EXPECT_EQ(header_for("a.c") + "{\n   x;\n}\n",
            without_stamp(read_file(file)));
  EXPECT_EQ(acl_before, access_acl(file));
  EXPECT_EQ(mode_before, mode_of(file));
}

TEST(OddDisk, Fuse2fsKeepsTheModeOfAFileWithAnAcl) { expect_acl_kept(kExt4); }

// Where the mount options make every owner up, a leftover work file seems
// to belong to that user, as the folder does: root takes it over.
TEST(OddDisk, RootTakesOverALeftoverWhereOwnersAreMadeUp) {
  const ImageKind kFatOfNobody = {
      "FAT mounted uid=65534 (fusefat)", "mkfs.vfat fusefat", "mkfs.vfat img",
      "fusefat -o rw+,uid=65534,gid=65534 DEV m", false};
  MountedImage image;
  MOUNT_OR_SKIP(kFatOfNobody, image);
  std::string dir = image.mount_point;
  write_file(dir + "/a.c", "{\nx;\n}\n");
  write_file(dir + "/a.$$$", "/*  File: a.c   Updated:  5-Mar-2024 09:07\r\n");
  ToolRun run = run_tool({"a.c"}, dir);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(header_for("a.c") + "{\n   x;\n}\n",
            without_stamp(read_file(dir + "/a.c")));
  EXPECT_EQ((Names{"a.c"}), folder_names(dir));
}

TEST(OddDisk, NtfsKeepsAnAclItDoesNotList) { expect_acl_kept(kNtfs); }

// A full disk stops the run at the file that did not fit, and the work file
// goes with the space it took, also where the daemon must move an open file
// aside to remove it (ntfs-3g, in a folder whose index has no room left):
// the file before it is replaced, nothing is left behind.
TEST(OddDisk, FullNtfsLeavesNoWorkFile) {
  MountedImage image;
  MOUNT_OR_SKIP(kNtfs, image);
  std::string dir = image.mount_point + "/f";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  std::string big;
  while (big.size() < (9u << 20)) big += "{\nx;\n}\n";
  write_file(dir + "/a.c", "{\nx;\n}\n");
  write_file(dir + "/big.c", big);
  write_file(dir + "/main.c", "int main(void);\n");
  // Filled up, then 4 MB given back: less than big.c's rewrite takes.
  std::string output;
  ASSERT_EQ(0, shell("cd '" + image.mount_point +
                         "' && { dd if=/dev/zero of=fill bs=64k; true; } && "
                         "truncate -s $(( $(stat -c %s fill) - 4194304 )) "
                         "fill && sync",
                     &output))
      << output;
  ToolRun run = run_tool({"*.c"}, dir);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner +
                "\na.c: approx. 2 statements found.\n"
                "big.c: File write error : big.$$$\n\n",
            run.output);
  EXPECT_EQ("zandrove: big.$$$: No space left on device\n", run.errors);
  EXPECT_EQ(header_for("a.c") + "{\n   x;\n}\n",
            without_stamp(read_file(dir + "/a.c")));
  EXPECT_TRUE(read_file(dir + "/big.c") == big);
  EXPECT_EQ((Names{"a.c", "big.c", "main.c"}), folder_names(dir));
}

// The exFAT daemon run in the foreground under strace, which logs each
// sync it makes of its device to "trace" beside the image; the mount
// returns once the file system is there.
const ImageKind kTracedExfat = {
    "exFAT (exfat-fuse, its syncs traced)", "mkfs.exfat mount.exfat-fuse strace",
    "mkfs.exfat img",
    "{ strace -f -qq -e trace=fsync,fdatasync -o trace mount.exfat-fuse -d "
    "DEV m >/dev/null 2>&1 & } && for i in $(seq 100); do mountpoint -q m && "
    "exit 0; sleep 0.1; done; exit 1",
    true};

// The syncs the traced daemon has made so far.
std::size_t daemon_syncs(const MountedImage& image) {
  std::string trace = read_file(image.dir.at("trace"));
  std::size_t syncs = 0;
  for (std::size_t at = 0; (at = trace.find("sync(", at)) != std::string::npos;
       ++at) {
    ++syncs;
  }
  return syncs;
}

// A FUSE file system syncs its files when the daemon is asked to, and the
// kernel asks it for each file that is synced, but not for a sync of the
// whole file system: every batch's work files must have reached the
// daemon's disk before the first of them is renamed, however many the
// batch holds.
TEST(OddDisk, FuseDaemonSyncsABatchBeforeItsRenames) {
  for (int files : {2, 40}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    MountedImage image;
    MOUNT_OR_SKIP(kTracedExfat, image);
    std::string dir = image.mount_point + "/s";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    for (int i = 0; i < files; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.c", i);
      write_file(dir + "/" + name, "{\nx;\n}\n");
    }
    sync();
    std::size_t before = daemon_syncs(image);
    PausedTool tool = start_paused({"*.c"}, dir, "renameat,rename");
    ASSERT_TRUE(wait_until_paused(&tool));
    std::size_t synced = daemon_syncs(image) - before;
    ToolRun run = resume(&tool);
    EXPECT_LT(0u, synced) << "the work files were renamed before the daemon "
                             "was asked to sync any of them";
    EXPECT_EQ(0, run.status) << run.errors;
    EXPECT_EQ(header_for("f00.c") + "{\n   x;\n}\n",
              without_stamp(read_file(dir + "/f00.c")));
    Names names = folder_names(dir);
    EXPECT_EQ(static_cast<std::size_t>(files), names.size());
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name.find('$') != std::string::npos;
                             }));
  }
}

}  // namespace
