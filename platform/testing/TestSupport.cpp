/*
 * Gives tests a scratch folder, child processes and a replaced PATH, using POSIX calls directly.
 * The child helpers fork, run the body in the child and leave by _exit, and the parent collects
 * the exit code through Reap. Limits or user changes made inside a body therefore end with that
 * child.
 */
#include "platform/testing/TestSupport.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qd::test {

ScratchFolder::ScratchFolder() {
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real name.
  std::string templ = (std::filesystem::temp_directory_path() / "qd_test_XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder from " + templ);
  path_ = templ + "/";
}

ScratchFolder::~ScratchFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchFolder::Put(const std::string& Name, const std::string& Bytes) const {
  const std::string p = Path(Name);
  if (FILE* f = std::fopen(p.c_str(), "wb")) {
    std::fwrite(Bytes.data(), 1, Bytes.size(), f);
    std::fclose(f);
  }
  return p;
}

std::string ReadAll(const std::string& Path) {
  std::string out;
  if (FILE* f = std::fopen(Path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

namespace {

// Waits for the child and returns its exit code, or -1 when it did not exit.
int Reap(pid_t Pid) {
  int status = 0;
  pid_t r;
  // A signal can interrupt the wait, so it is repeated until the child is collected.
  while ((r = waitpid(Pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return r == Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int InChild(const std::function<int()>& Body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  // _exit skips exit handlers and stdio flushing, so output the parent had buffered is not written
  // twice.
  if (pid == 0) _exit(Body());
  return Reap(pid);
}

TChildText TextFromChild(const std::function<std::string()>& Body) {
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
  // The parent must drop its own write end, or read would never report the end of the text.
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
  // Reaped only after reading: a child with more text than the pipe holds would block while the
  // parent waited.
  result.Code = Reap(pid);
  return result;
}

bool LimitFileSize(std::int64_t Bytes) {
  // With the signal ignored, a write past the limit fails with an error and does not kill the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit lim{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
  return setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

int InUnprivilegedChild(const std::function<int()>& Body) {
  // Looked up before the fork: the child calls nothing that may take a lock.
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  const bool root = geteuid() == 0;
  const uid_t uid = nobody ? nobody->pw_uid : 0;
  const gid_t gid = nobody ? nobody->pw_gid : 0;
  return InChild([&] {
    // The user is changed last, since dropping root first would forbid the group changes.
    if (root && (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
                 setuid(uid) != 0 || geteuid() == 0))
      return 92;
    return Body();
  });
}

bool Python3Imports(const std::string& Modules) {
  if (access("/usr/bin/python3", X_OK) != 0) return false;
  const std::string command = "/usr/bin/python3 -c 'import " + Modules + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

OnlyOnSearchPath::OnlyOnSearchPath(const std::string& Folder) {
  const char* path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer from getenv.
  saved_ = path ? path : "";
  setenv("PATH", Folder.c_str(), 1);
}

OnlyOnSearchPath::~OnlyOnSearchPath() { setenv("PATH", saved_.c_str(), 1); }

std::string OnlyOnSearchPath::PutScript(const ScratchFolder& Folder, const std::string& Name,
                                        const std::string& Body) {
  const std::string script = Folder.Put(Name, "#!/bin/sh\n" + Body);
  chmod(script.c_str(), 0700);
  return script;
}

}  // namespace qd::test
