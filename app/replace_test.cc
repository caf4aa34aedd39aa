/*
 * Runs commit_batch on real files in a scratch folder. Each test queues work files made by
 * `pending`, commits them, then checks the outcomes, the text left under the input names and that
 * no work file remains.
 */
#include "app/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/scratch_dir.h"

namespace {

// A finished work file for the input `name`, holding `text`.
PendingFile pending(const Folder& folder, const ScratchDir& dir,
                    const std::string& name, const std::string& text) {
  PendingFile file{&folder, "", name, name + ".$$$", UniqueFd(), {}, 0, ""};
  // Recorded before the test touches the input again, so a later edit shows up as a change at
  // commit.
  EXPECT_EQ(0, stat(dir.at(name).c_str(), &file.input));
  struct stat status;
  bool taken = false;
  EXPECT_EQ("", create_work_file(folder, file.work_name, nullptr, &file.work,
                                 &status, &taken));
  EXPECT_FALSE(taken);
  // commit_batch needs this to recognize the work file before it renames or removes it.
  file.work_made = status;
  EXPECT_EQ(static_cast<ssize_t>(text.size()),
            write(file.work.fd, text.data(), text.size()));
  return file;
}

TEST(CommitBatch, ReplacesInOrderAndKeepsWhatMustNotChange) {
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"}) write_file(dir.at(name), "old\n");
  Folder folder;
  ASSERT_EQ(0, open_folder(dir.path, &folder));
  Batch batch;
  batch.files.push_back(pending(folder, dir, "a", "new a\n"));
  batch.files.push_back(pending(folder, dir, "b", "new b\n"));
  // Set after the work file was made, so the commit also has one to remove for a refused input.
  batch.files.back().refusal = "read-only";
  batch.files.push_back(pending(folder, dir, "c", "new c\n"));
  // The text grows from 4 bytes to 7, so the size differs from the recorded one even if the
  // timestamps do not.
  write_file(dir.at("c"), "edited\n");  // saved while the batch waited
  volatile std::sig_atomic_t no_stop = 0;
  // The result covers only the folder syncs; refused files show in their own outcomes.
  EXPECT_EQ(0, commit_batch(&batch, &no_stop).error);

  ASSERT_EQ(3u, batch.files.size());
  EXPECT_EQ(Outcome::kReplaced, batch.files[0].outcome);
  EXPECT_EQ(Outcome::kNotReplaced, batch.files[1].outcome);
  EXPECT_EQ("read-only", batch.files[1].why);
  EXPECT_EQ(Outcome::kNotReplaced, batch.files[2].outcome);
  EXPECT_EQ("changed while being rewritten", batch.files[2].why);
  EXPECT_EQ("new a\n", read_file(dir.at("a")));
  EXPECT_EQ("old\n", read_file(dir.at("b")));
  EXPECT_EQ("edited\n", read_file(dir.at("c")));
  // The first name goes away by its rename, the other two by removal.
  for (const char* work : {"a.$$$", "b.$$$", "c.$$$"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.at(work))) << work;
  }
}

TEST(CommitBatch, AStopReplacesNothingAndLeavesNoWorkFile) {
  ScratchDir dir;
  write_file(dir.at("a"), "old\n");
  Folder folder;
  ASSERT_EQ(0, open_folder(dir.path, &folder));
  Batch batch;
  batch.files.push_back(pending(folder, dir, "a", "new a\n"));
  // Nonzero before the call, so the sync is skipped and the first file is already dropped.
  volatile std::sig_atomic_t stop = 2;
  EXPECT_EQ(0, commit_batch(&batch, &stop).error);
  EXPECT_EQ(Outcome::kDropped, batch.files[0].outcome);
  EXPECT_EQ("old\n", read_file(dir.at("a")));
  EXPECT_FALSE(std::filesystem::exists(dir.at("a.$$$")));
}

}  // namespace
