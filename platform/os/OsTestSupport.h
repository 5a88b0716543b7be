// Helpers for the tests of the platform and the layers above it: a scratch folder removed with
// its files at the end, stand-ins for system programs, and small file helpers.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/rtl/AnsiString.h"

namespace qd::test {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string templ = "/tmp/qd_os_test_XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ + "/";
  }
  ~ScratchFolder() { Remove(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder with its trailing '/'.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

  // Writes a file with the given bytes, returning its path.
  std::string Put(const std::string& name, const std::string& bytes) const {
    const std::string p = File(name);
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p;
  }

 private:
  static void Remove(const std::string& dir) {
    if (dir.empty()) return;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = dir + name;
        struct stat st {};
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Remove(full + "/");
        else unlink(full.c_str());
      }
      closedir(d);
    }
    rmdir(dir.c_str());
  }

  std::string path_;
};

// While it lives, programs are looked up in one folder alone, where a test puts its stand-ins
// for system programs; the search path before it comes back at the end.
class OnlyOnSearchPath {
 public:
  explicit OnlyOnSearchPath(const std::string& folder) {
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    setenv("PATH", folder.c_str(), 1);
  }
  ~OnlyOnSearchPath() { setenv("PATH", saved_.c_str(), 1); }
  OnlyOnSearchPath(const OnlyOnSearchPath&) = delete;
  OnlyOnSearchPath& operator=(const OnlyOnSearchPath&) = delete;

  // A shell script of that name in the folder, made executable.
  static std::string PutScript(const ScratchFolder& folder, const std::string& name, const std::string& body) {
    const std::string script = folder.Put(name, "#!/bin/sh\n" + body);
    chmod(script.c_str(), 0700);
    return script;
  }

 private:
  std::string saved_;
};

inline std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Runs body in a forked child and returns its exit code (body's result), or -1.
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs Body in a forked child and hands back the text it returned, through a pipe. Code is the
// child's exit code: 0 once Body returned (a body that cannot go on calls _exit with a code of
// its own), -1 when the child could not run or did not exit.
struct TChildText {
  int Code = -1;
  std::string Text;
};
inline TChildText TextFromChild(const std::function<std::string()>& Body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string text = Body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(91);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  TChildText result;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.Text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.Code = WEXITSTATUS(status);
  return result;
}

}  // namespace qd::test
