// A file the user names for an output of a run (the register trace, the console times). Lines
// are buffered; the first write that fails ends the run (through the callback) rather than
// letting it go on writing into nothing, and closing says what went wrong. Every such output
// fails the same way: one line naming it.
#pragma once

#include <sys/types.h>
#include <cstdio>
#include <functional>
#include <memory>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace chip {

// Which file an output writes: the device and inode of the file a path names (through its
// symbolic links), or, for a file still to be created, of the folder it goes in and its name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;          // the name in that folder, for a file still to be created
  bool char_device = false;  // /dev/null, a terminal: two outputs there lose nothing
  bool operator==(const FileIdentity&) const = default;
};
// nullopt when the path cannot name a file (its folder does not exist).
std::optional<FileIdentity> file_identity(const std::string& path);
// The file an open descriptor writes (standard output), or nullopt.
std::optional<FileIdentity> descriptor_identity(int fd);

// An output of a run: "--trace" and its file.
struct NamedOutput {
  std::string name;
  std::string path;  // as the user gave it
  std::optional<FileIdentity> file;
};
NamedOutput named_output(std::string name, const std::string& path);
// The outputs of a program's command line: its standard output and error, and the files the
// options name (empty paths are left out).
std::vector<NamedOutput> program_outputs(
    const std::vector<std::pair<std::string, std::string>>& options);
// "--console-times and --trace name the same file (t.txt)": the first two outputs that would
// write one file (a character device aside), else empty.
std::string shared_output(const std::vector<NamedOutput>& outputs);

class OutputFile {
 public:
  // Opens (creates or truncates) `path` for `what` ("the trace"); nullptr, with `error` set to
  // the line that says why, when it cannot.
  static std::unique_ptr<OutputFile> open(const std::string& path, std::string what,
                                          std::function<void()> on_failure, std::string& error);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  bool failed() const { return error_ != 0; }
  // Writes what is buffered and closes the file: one line ("cannot write the trace to t.txt: No
  // space left on device") when any of it did not reach the file, else an empty string. Again
  // after that: the same answer.
  std::string close();

 private:
  OutputFile(std::string path, std::string what, int fd, std::function<void()> on_failure);
  static ssize_t write(void* cookie, const char* data, std::size_t size);
  std::string failure(int error) const;

  std::string path_;
  std::string what_;
  int fd_ = -1;
  std::function<void()> on_failure_;
  int error_ = 0;
  std::FILE* stream_ = nullptr;
};

}  // namespace chip
