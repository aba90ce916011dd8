// Command lines for the tests that run the programs as a user would: a
// shell command's exit status, standard output and standard error.
#pragma once

#include <sys/wait.h>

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

}  // namespace rc::test
