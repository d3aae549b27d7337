/*
 * Writes an output file through a buffered stdio stream whose flushes come back into
 * OutputFile::write, and tells whether two outputs would land in one file. The first error is kept
 * in error_ and turned into a message by close; a failed write also runs on_failure_. The identity
 * functions compare device and inode rather than path text. Since open truncates its file, a clash
 * has to be looked for before opening.
 */
#include "chipmodel/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace chip {

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string what,
                                             std::function<void()> on_failure, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write " + what + " to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<OutputFile> file(
      new OutputFile(path, std::move(what), fd, std::move(on_failure)));
  if (!file->stream_) {
    error = file->failure(errno);
    return nullptr;
  }
  return file;
}

OutputFile::OutputFile(std::string path, std::string what, int fd, std::function<void()> on_failure)
    : path_(std::move(path)), what_(std::move(what)), fd_(fd), on_failure_(std::move(on_failure)) {
  cookie_io_functions_t io{};
  io.write = &OutputFile::write;
  // The stream keeps this object's address as its cookie, so the object must stay in place while
  // the stream is open.
  stream_ = fopencookie(this, "w", io);
  if (stream_) std::setvbuf(stream_, nullptr, _IOFBF, 1 << 16);
}

// Closing may flush and so run on_failure_: whatever the callback refers to must outlive this
// object.
OutputFile::~OutputFile() {
  close();
}

ssize_t OutputFile::write(void* cookie, const char* data, std::size_t size) {
  auto& file = *static_cast<OutputFile*>(cookie);
  // After the first failure nothing more is written, which also keeps the callback to a single
  // run.
  if (file.error_ != 0) return -1;
  // The system may take only a part: if 40000 of 65536 bytes go out, the loop goes on with the
  // 25536 at data + 40000.
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(file.fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 sets no errno, so EIO is recorded to keep error_ nonzero.
      file.error_ = n < 0 ? errno : EIO;
      if (file.on_failure_) file.on_failure_();
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

std::string OutputFile::failure(int error) const {
  return "cannot write " + what_ + " to " + path_ + ": " + std::strerror(error);
}

std::string OutputFile::close() {
  // The stream goes first because its last flush still needs fd_. An error from closing the
  // descriptor counts only when no write failed before, so the first cause is the one reported.
  if (stream_) {
    std::fclose(stream_);  // writes what is buffered through write()
    stream_ = nullptr;
  }
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  return error_ == 0 ? std::string() : failure(error_);
}

namespace {

FileIdentity identity_of(const struct stat& st, std::string name = {}) {
  return {st.st_dev, st.st_ino, std::move(name), S_ISCHR(st.st_mode)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return identity_of(st);
  // A file still to be created: where it would be, through a symbolic link that points to it.
  fs::path p = path;
  // A link whose target does not exist yet ends up here: logs/t pointing to out.txt becomes
  // logs/out.txt, as a relative target starts from the link's folder. The count of 40 ends a
  // circle of links.
  for (int links = 0; links < 40 && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++links) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) return std::nullopt;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return identity_of(st, p.filename().string());
}

std::optional<FileIdentity> descriptor_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

NamedOutput named_output(std::string name, const std::string& path) {
  return {std::move(name), path, file_identity(path)};
}

std::vector<NamedOutput> program_outputs(
    const std::vector<std::pair<std::string, std::string>>& options) {
  std::vector<NamedOutput> out;
  for (const auto& [name, path] : options) {
    if (!path.empty()) out.push_back(named_output(name, path));
  }
  // The empty path marks a standard stream, which is how shared_output knows the pair.
  out.push_back({"standard output", "", descriptor_identity(STDOUT_FILENO)});
  out.push_back({"standard error", "", descriptor_identity(STDERR_FILENO)});
  return out;
}

std::string shared_output(const std::vector<NamedOutput>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const NamedOutput& a = outputs[i];
      const NamedOutput& b = outputs[j];
      // Standard output and error in one file is what 2>&1 asks for.
      if (a.path.empty() && b.path.empty()) continue;
      if (!a.file || !b.file || a.file->char_device || !(*a.file == *b.file)) continue;
      const std::string& path = a.path.empty() ? b.path : a.path;
      return a.name + " and " + b.name + " name the same file (" + path + ")";
    }
  }
  return {};
}

}  // namespace chip
