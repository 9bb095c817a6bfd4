/*
 * Runs the folder helpers on real files: emptying a tree, deleting by pattern, creating a folder,
 * testing for existence and finding the program's own folder. Each test lays out its files in a
 * temporary folder of its own, calls the helper with CKTString paths and then mostly asks
 * std::filesystem what is there. The outcome is therefore judged by the disk and not by the
 * helpers' own view of it.
 */
#include "folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ktfile_path.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The temporary stream is destroyed at the end of the statement, so the file is written and closed
// when the function returns.
void WriteFile(const fs::path& path) { std::ofstream(path) << "data"; }

}  // namespace

TEST(FoldersTest, DeleteFolderTreeEmptiesButKeepsDotNamesAndNeverFollowsLinks) {
  kttest::TempDir root;
  const fs::path tree = fs::path(root.Path()) / "tree";
  const fs::path outside = fs::path(root.Path()) / "outside";
  fs::create_directories(tree / "sub" / "deeper");
  fs::create_directories(outside / "inner");
  WriteFile(tree / "a.txt");
  WriteFile(tree / "sub" / "b.bin");
  WriteFile(tree / "sub" / "deeper" / "c");
  WriteFile(tree / ".hidden");
  fs::create_directories(tree / ".config");
  WriteFile(tree / ".config" / "kept");
  WriteFile(outside / "precious");
  WriteFile(outside / "inner" / "precious2");
  fs::create_directory_symlink(outside, tree / "link-to-outside");
  // A second link below the top level, so the recursive part of the deletion meets one as well.
  fs::create_directory_symlink(outside, tree / "sub" / "nested-link");
  fs::create_symlink(outside / "precious", tree / "file-link");

  DeleteFolderTree(CKTString(tree.string().c_str()));

  EXPECT_TRUE(fs::exists(tree)) << "the folder itself stays";
  EXPECT_TRUE(fs::exists(tree / ".hidden"));
  EXPECT_TRUE(fs::exists(tree / ".config" / "kept"));
  EXPECT_FALSE(fs::exists(tree / "a.txt"));
  // A folder can be removed only once it is empty, so this also shows that b.bin, "deeper" and the
  // nested link are gone.
  EXPECT_FALSE(fs::exists(tree / "sub"));
  // is_symlink looks at the link itself. exists would follow it to its target, which is meant to
  // stay.
  EXPECT_FALSE(fs::is_symlink(tree / "link-to-outside")) << "links are removed as links";
  EXPECT_FALSE(fs::is_symlink(tree / "file-link"));
  EXPECT_TRUE(fs::exists(outside / "precious")) << "nothing outside the folder is touched";
  EXPECT_TRUE(fs::exists(outside / "inner" / "precious2"));

  DeleteFolderTree(CKTString((fs::path(root.Path()) / "missing").string().c_str()));  // no crash
}

TEST(FoldersTest, DeleteFilesRemovesMatchingFilesOnly) {
  kttest::TempDir root;
  const fs::path folder(root.Path());
  WriteFile(folder / "scan00009596.usdz");
  WriteFile(folder / "scan00009596.txt");
  WriteFile(folder / "other.usdz");
  // The name matches the pattern, but it is a folder and has to survive.
  fs::create_directory(folder / "dir.usdz");
  DeleteFiles(CKTString(root.Path().c_str()), CKTString("*.usdz"));
  EXPECT_FALSE(fs::exists(folder / "scan00009596.usdz"));
  EXPECT_FALSE(fs::exists(folder / "other.usdz"));
  EXPECT_TRUE(fs::exists(folder / "scan00009596.txt"));
  EXPECT_TRUE(fs::exists(folder / "dir.usdz"));
}

TEST(FoldersTest, MakeDirectoryExistsAndModuleFolder) {
  kttest::TempDir root;
  CKTString parent(root.Path().c_str());
  EXPECT_TRUE(MakeDirectory(CKTString(u"Caf\u00e9"), parent));
  // On disk the name is UTF-8, where U+00E9 takes the two bytes C3 A9. The narrow "\xE9" further
  // down must lead to the same folder.
  EXPECT_TRUE(fs::is_directory(fs::path(root.Path()) / "Caf\xC3\xA9"));
  EXPECT_TRUE(MakeDirectory(CKTString("Caf\xE9"), parent)) << "already there";
  WriteFile(fs::path(root.Path()) / "plain");
  EXPECT_TRUE(MakeDirectory(CKTString("plain"), parent)) << "a file there counts as existing";
  // Only the last level is created: with the parent missing, the call fails.
  EXPECT_FALSE(MakeDirectory(CKTString("x"), CKTString((root.Path() + "/none").c_str())));
  EXPECT_TRUE(FileExists(CKTString((root.Path() + "/plain").c_str())));
  EXPECT_TRUE(FileExists(parent));
  EXPECT_FALSE(FileExists(CKTString((root.Path() + "/none").c_str())));

  CKTString module = GetModuleDirectory();
  EXPECT_TRUE(module.IsWide());
  EXPECT_FALSE(module.IsEmpty());
  // Compares the folders themselves and not their spelling, so different paths to the same place
  // are equal.
  EXPECT_TRUE(fs::equivalent(PathToUtf8(module), fs::read_symlink("/proc/self/exe").parent_path()));
}
