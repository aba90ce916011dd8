/*
 * Serves bytes from memory or from a regular file, each stream keeping a position of its own. Seek
 * brings that position into 0 to the size taken when the stream was made, and Read moves it on by
 * the bytes it got. A file stream may hand out readers that borrow its descriptor; they work side
 * by side because reads name their offset instead of using the descriptor's.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Error.h"
#include "platform/Utf.h"

namespace rc {

size_t MemoryStream::Read(void* buf, size_t count) {
  // pos_ stays at or below size_, since Seek clamps and Read adds no more than what is left;
  // otherwise this unsigned subtraction would wrap.
  const size_t n = std::min(count, size_ - pos_);
  if (n) std::memcpy(buf, data_ + pos_, n);
  pos_ += n;
  return n;
}

namespace {
// With size 10, base 4 and offset -6, p is -2 and the result 0; with offset 9, p is 13 and the
// result 10. The negative case goes first because the cast to unsigned would turn it into a huge
// number.
uint64_t Clamp(int64_t base, int64_t offset, uint64_t size) {
  int64_t p = base + offset;
  if (p < 0) p = 0;
  if (static_cast<uint64_t>(p) > size) return size;
  return static_cast<uint64_t>(p);
}

[[noreturn]] void ThrowOpen(const std::u16string& path, int err) {
  throw FileOpenError(FileOpenMessage(path, err));
}
}  // namespace

uint64_t MemoryStream::Seek(int64_t offset, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(size_);
  pos_ = static_cast<size_t>(Clamp(base, offset, size_));
  return pos_;
}

FileStream::FileStream(const std::u16string& path) {
  const std::string p = Utf16ToNative(path);
  // Opened without blocking: a FIFO without a writer would wait for one.
  // Only a regular file is read (a FIFO, socket or device has no size and
  // may never end).
  fd_ = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) ThrowOpen(path, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // Kept before close, which may change errno. The constructor closes the descriptor itself
    // because no destructor runs when it throws.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    ThrowOpen(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    // Opening a directory for reading succeeds, so the error code is supplied here.
    if (S_ISDIR(st.st_mode)) ThrowOpen(path, EISDIR);
    throw FileOpenError(NotRegularFileMessage(path));
  }
  if (const int fl = ::fcntl(fd_, F_GETFL); fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
  size_ = static_cast<uint64_t>(st.st_size);
}

FileStream::~FileStream() {
  if (owns_ && fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Stream> FileStream::Reader() const { return std::unique_ptr<Stream>(new FileStream(fd_, size_)); }

size_t FileStream::Read(void* buf, size_t count) {
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(buf);
  while (done < count) {
    // A short read is continued from the advanced pos_, and 0 means the end, so fewer than count
    // bytes come back only there.
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(pos_));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("Read error: " + std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    pos_ += static_cast<uint64_t>(n);
  }
  return done;
}

uint64_t FileStream::Seek(int64_t offset, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(size_);
  pos_ = Clamp(base, offset, size_);
  return pos_;
}

std::vector<uint8_t> ReadWholeFile(const std::u16string& path) {
  FileStream f(path);
  std::vector<uint8_t> v(f.Size());
  const size_t n = v.empty() ? 0 : f.Read(v.data(), v.size());
  // The file may have become shorter since its size was taken; the unread tail of zeros is cut
  // off.
  v.resize(n);
  return v;
}

}  // namespace rc
