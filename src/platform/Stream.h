// Byte streams: the file stream and memory stream the engine reads from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rc {

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to count bytes at the current position; fewer only at the end.
  virtual size_t Read(void* buf, size_t count) = 0;
  // origin 0 = from the start, 1 = from the current position, 2 = from the
  // end. The position is clamped to 0 .. Size(). Returns the new position.
  virtual uint64_t Seek(int64_t offset, int origin) = 0;
  virtual uint64_t Size() const = 0;
  uint64_t Position() { return Seek(0, 1); }
  // A second reader of the same bytes with a position of its own, which
  // another thread may use while this one is used; nullptr when there is
  // none. It must not outlive this stream.
  virtual std::unique_ptr<Stream> Reader() const { return nullptr; }
};

// A read-only view of bytes owned elsewhere, or of its own copy.
class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : own_(std::move(bytes)), data_(own_.data()), size_(own_.size()) {}
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Read(void* buf, size_t count) override;
  uint64_t Seek(int64_t offset, int origin) override;
  uint64_t Size() const override { return size_; }
  const uint8_t* Data() const { return data_; }
  std::unique_ptr<Stream> Reader() const override { return std::make_unique<MemoryStream>(data_, size_); }

 private:
  std::vector<uint8_t> own_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

// A file opened for reading. Other programs may read and write it meanwhile
// (POSIX has no share modes; nothing here locks the file).
class FileStream : public Stream {
 public:
  // Throws FileOpenError "Cannot open file "<path>". <reason>".
  explicit FileStream(const std::u16string& path);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  size_t Read(void* buf, size_t count) override;
  uint64_t Seek(int64_t offset, int origin) override;
  uint64_t Size() const override { return size_; }
  // Reads the same open file (by position, so both may be used at once).
  std::unique_ptr<Stream> Reader() const override;

 private:
  FileStream(int fd, uint64_t size) : fd_(fd), size_(size), owns_(false) {}
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
  bool owns_ = true;
};

// Reads a whole file into memory (same errors as FileStream).
std::vector<uint8_t> ReadWholeFile(const std::u16string& path);

}  // namespace rc
