#include "platform/os/ShellOpen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/os/Clock.h"
#include "platform/os/SysFile.h"

extern char** environ;

namespace {

// How long the launcher may take to report that nothing can open the file. A launcher that
// runs the viewer in the foreground is still running then, which counts as success.
constexpr int kVerdictWaitMs = 2000;
constexpr int kPollMs = 10;

TLaunchOutcome SpawnAndWatch(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own and no input of ours: the launcher never takes the terminal the
  // program was started from, so a viewer that needs a terminal is given a window of its own.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return {TLaunchOutcome::NotStarted, err};

  for (int waited = 0; waited < kVerdictWaitMs; waited += kPollMs) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return {TLaunchOutcome::Exited, code};
    }
    if (r < 0) return {TLaunchOutcome::Running, 0};  // reaped elsewhere: nothing more to learn
    SleepMs(kPollMs);
  }
  // Reap the launcher whenever it ends, so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {TLaunchOutcome::Running, 0};
}

std::mutex g_launcherMutex;
TShellLauncher g_launcher;

TShellLauncher CurrentLauncher() {
  std::lock_guard<std::mutex> lock(g_launcherMutex);
  if (g_launcher) return g_launcher;
  return SpawnAndWatch;
}

// Why a name cannot be opened, before any program is asked.
int CheckFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return ::access(path.c_str(), R_OK) == 0 ? 0 : SE_ERR_ACCESSDENIED;
  switch (errno) {
    case EACCES: return SE_ERR_ACCESSDENIED;
    case ENOTDIR: return SE_ERR_PNF;
    case ENAMETOOLONG: return SE_ERR_PNF;
    case ENOMEM: return SE_ERR_OOM;
    default: break;
  }
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return SE_ERR_PNF;
  return SE_ERR_FNF;
}

}  // namespace

void SetShellLauncher(TShellLauncher launcher) {
  std::lock_guard<std::mutex> lock(g_launcherMutex);
  g_launcher = std::move(launcher);
}

int ShellOpenFile(const AnsiString& fileName) {
  if (fileName.empty() || fileName.find('\0') != AnsiString::npos) return SE_ERR_FNF;
  // An absolute path starts with '/', so the launcher never takes the name for an option.
  const std::string path = qd::ToSystemName(ExpandFileName(fileName));
  if (path.empty() || path.front() != '/') return SE_ERR_PNF;
  if (const int failure = CheckFile(path); failure != 0) return failure;

  const TLaunchOutcome outcome = CurrentLauncher()({"xdg-open", path});
  switch (outcome.kind) {
    case TLaunchOutcome::Running:
      return SHELL_OK;
    case TLaunchOutcome::Exited:
      // The launcher's own codes: 0 done, 2 file missing; anything else means it found no
      // program that could open the file.
      if (outcome.code == 0) return SHELL_OK;
      if (outcome.code == 2) return SE_ERR_FNF;
      return SE_ERR_NOASSOC;
    case TLaunchOutcome::NotStarted:
      if (outcome.code == ENOMEM || outcome.code == EAGAIN) return SE_ERR_OOM;
      return SE_ERR_NOASSOC;
  }
  return SE_ERR_NOASSOC;
}
