// Command lines for the tests that run the programs as a user would: a
// shell command's exit status, standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace rc::test {

// A path or argument quoted for the shell (the tests' paths hold no quote).
inline std::string Q(const std::string& s) { return "'" + s + "'"; }

struct Result {
  int status = -1;  // the exit status, -1 when the command did not exit
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs cmd through the shell with its standard error sent to errPath:
// what it wrote to standard output, what it left in errPath, and its exit
// status.
inline Result RunShell(const std::string& cmd, const std::string& errPath) {
  Result r;
  FILE* p = ::popen((cmd + " 2>" + Q(errPath)).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = Slurp(errPath);
  return r;
}

// Standard base64 of bytes, with padding.
inline std::string Base64(const std::string& b) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string e;
  for (size_t i = 0; i < b.size(); i += 3) {
    const size_t n = std::min<size_t>(3, b.size() - i);
    unsigned v = 0;
    for (size_t k2 = 0; k2 < 3; ++k2) v = v << 8 | (k2 < n ? static_cast<unsigned char>(b[i + k2]) : 0);
    for (size_t k2 = 0; k2 < 4; ++k2) e += k2 <= n ? k[(v >> (18 - 6 * k2)) & 63] : '=';
  }
  return e;
}

}  // namespace rc::test
