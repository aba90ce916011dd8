// Shared pieces of the floor programs: each one does the least work a reader
// of that kind of file cannot avoid, so that the reader's time can be put
// against it. Each prints one line of figures so the work is not optimised
// away and the caller can check that it read what it should.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace rc::bench {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(2);
}

// The whole file in memory, read with one buffer of the file's size.
inline std::vector<uint8_t> ReadWholeFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail(std::string("not a regular file: ") + path);
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("read failed: ") + path);
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return data;
}

}  // namespace rc::bench
