// The files a user names for a run's outputs: one failure line for a file that cannot take the
// bytes, and two outputs found in one file whatever the paths that name it.
#include "chipmodel/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The test framework builds a new fixture for each test, so both tests start from the same small
// tree and the destructor removes it again.
class OutputFiles : public ::testing::Test {
 protected:
  OutputFiles() {
    // The process id keeps test programs that run side by side apart. Tests in one process share
    // the name, and an id can come round again, so leftovers are removed first.
    dir = fs::path(::testing::TempDir()) / ("output-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "kept.txt") << "kept";
    // A relative link target is resolved from the folder of the link, not from the working folder.
    fs::create_symlink("kept.txt", dir / "to-kept");
    // The target is not created here, so this link dangles: comparing device and inode numbers
    // alone could not match it with sub/new.txt.
    fs::create_symlink("sub/new.txt", dir / "to-new");
    fs::create_hard_link(dir / "kept.txt", dir / "hard.txt");
  }
  ~OutputFiles() override { fs::remove_all(dir); }

  // Gives the line for the clash between the two paths, or an empty string when there is none.
  std::string shared(const std::string& a, const std::string& b) const {
    return chip::shared_output({chip::named_output("--trace", a), chip::named_output("--out", b)});
  }

  fs::path dir;
};

TEST_F(OutputFiles, TwoPathsToOneFileAreFoundWhicheverWayTheyGo) {
  const std::string d = dir.string();
  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"one name twice", d + "/kept.txt", d + "/kept.txt", true},
      {"through the folder and back", d + "/kept.txt", d + "/sub/../kept.txt", true},
      {"a symbolic link", d + "/kept.txt", d + "/to-kept", true},
      {"a hard link", d + "/hard.txt", d + "/kept.txt", true},
      {"a file still to be created, twice", d + "/sub/new.txt", d + "/sub/./new.txt", true},
      {"a link to a file still to be created", d + "/to-new", d + "/sub/new.txt", true},
      {"two files", d + "/kept.txt", d + "/sub/new.txt", false},
      {"two files still to be created", d + "/a.txt", d + "/b.txt", false},
      {"a device both may write", "/dev/null", "/dev/null", false},
      {"a folder that does not exist", d + "/none/x", d + "/none/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = shared(c.a, c.b);
    if (c.same) {
      // The message quotes the first path as it was typed: the hard link row expects hard.txt, not
      // kept.txt.
      EXPECT_EQ(line, "--trace and --out name the same file (" + c.a + ")");
    } else {
      EXPECT_EQ(line, "");
    }
  }
  // Relative to the working folder, as the programs see their arguments.
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. The checks up to its restoration are EXPECTs,
  // so a failure cannot return early and leave later tests in a folder about to be deleted.
  fs::current_path(dir / "sub");
  EXPECT_NE(shared("../kept.txt", d + "/to-kept"), "");
  EXPECT_NE(shared("new.txt", d + "/to-new"), "");
  fs::current_path(before);
  // Opening the file for output in the usual way would have emptied it, and this read would then
  // give end of file.
  EXPECT_EQ(std::ifstream(dir / "kept.txt").rdbuf()->sgetc(), 'k') << "nothing was opened";
}

TEST_F(OutputFiles, AFileThatCannotTakeItsBytesSaysSoOnceAndEndsTheRun) {
  int failures = 0;
  std::string error;
  auto file = chip::OutputFile::open(
      "/dev/full", "the trace", [&] { ++failures; }, error);
  ASSERT_NE(file, nullptr) << error;
  // At 38 bytes a line this is 380,000 bytes, far beyond a usual stream buffer, so writes fail
  // inside the loop and not just at the close. The count of 1 shows that later failures do not
  // call back again.
  for (int i = 0; i < 10000; ++i)
    std::fputs("write ADC1 CR = 0x10000000 at cycle 1\n", file->stream());
  EXPECT_EQ(failures, 1) << "the first failed write ends the run, once";
  EXPECT_EQ(file->close(), "cannot write the trace to /dev/full: No space left on device");
  // A second close gives the same line again, so the reason is not lost with the stream.
  EXPECT_EQ(file->close(), "cannot write the trace to /dev/full: No space left on device");

  // A short output that fails only when it is closed, and one that cannot be opened at all.
  file = chip::OutputFile::open("/dev/full", "the console times", {}, error);
  ASSERT_NE(file, nullptr);
  // These 8 bytes fit in the stream's buffer, so the device refuses them only when close flushes
  // it.
  std::fputs("ms,line\n", file->stream());
  EXPECT_EQ(file->close(), "cannot write the console times to /dev/full: No space left on device");
  EXPECT_EQ(chip::OutputFile::open((dir / "none" / "t.csv").string(), "the trace", {}, error),
            nullptr);
  EXPECT_EQ(error, "cannot write the trace to " + (dir / "none" / "t.csv").string() +
                       ": No such file or directory");
}

}  // namespace
