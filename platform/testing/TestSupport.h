// What the test programs share, and only they: a scratch folder removed with its files, the
// message of an expected exception, children (plain, under a file-size limit, without root's
// privileges), a check for the outside readers the test command installs, and the randomised
// edit loop that runs a structure against a reference set.
//
// Production code never includes this header (the layer check refuses it); any test may.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace qd::test {

// A folder of its own under the system's temporary folder, made by the constructor (which
// throws when it cannot) and removed with everything in it by the destructor.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder, with its trailing '/'.
  const std::string& Path() const { return path_; }
  // A file (or folder) in it.
  std::string Path(const std::string& Name) const { return path_ + Name; }
  // Writes a file of the given bytes, returning its path.
  std::string Put(const std::string& Name, const std::string& Bytes) const;

 private:
  std::string path_;
};

// While it lives, programs are looked up in one folder alone, where a test puts its stand-ins
// for system programs; the search path before it comes back at the end.
class OnlyOnSearchPath {
 public:
  explicit OnlyOnSearchPath(const std::string& Folder);
  ~OnlyOnSearchPath();
  OnlyOnSearchPath(const OnlyOnSearchPath&) = delete;
  OnlyOnSearchPath& operator=(const OnlyOnSearchPath&) = delete;

  // A shell script of that name in the folder, made executable; returns its path.
  static std::string PutScript(const ScratchFolder& Folder, const std::string& Name,
                               const std::string& Body);

 private:
  std::string saved_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadAll(const std::string& Path);

// The message of the exception of type E that F raises, or "(no exception)". Another
// exception passes through, so that a test sees it as the fault it is.
template <typename E = Exception, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no exception)";
}

// Runs Body in a forked child and returns its exit code (Body's result), or -1 when the child
// could not run or did not exit.
int InChild(const std::function<int()>& Body);

// Runs Body in a forked child and hands back the text it returned, through a pipe. Code is the
// child's exit code: 0 once Body returned (a body that cannot go on calls _exit with a code of
// its own), -1 when the child could not run or did not exit.
struct TChildText {
  int Code = -1;
  std::string Text;
};
TChildText TextFromChild(const std::function<std::string()>& Body);

// For a child only: files may grow to Bytes and no further; a write past the limit fails
// (EFBIG) instead of ending the process. False when the limit could not be set.
bool LimitFileSize(std::int64_t Bytes);

// Runs Body as InChild does, in a child that first gives up root's privileges (it becomes the
// user nobody) when this process has them, so that file permissions apply to it. Exit code 92:
// the privileges could not be dropped.
int InUnprivilegedChild(const std::function<int()>& Body);

// Whether /usr/bin/python3 imports every module of Modules ("dbfread, dbf"): the outside
// readers that the test command installs.
bool Python3Imports(const std::string& Modules);

// How a run of RandomEdits mixes its steps: Steps steps; while the model holds fewer than
// Limit entries, a roll that is no multiple of DeleteOneIn adds (an empty model always adds),
// otherwise the step deletes.
struct TEditMix {
  int Steps;
  std::size_t Limit;
  std::uint32_t DeleteOneIn;
};

// Changes the structure under test and its reference Model in step: an add takes the entry
// Draw makes (one the model holds already spends the step), a delete a random entry of the
// model. Add and Delete apply the change to the structure.
template <typename Entry, typename Draw, typename Add, typename Delete>
void RandomEdits(std::set<Entry>& Model, std::mt19937& Rng, const TEditMix& Mix, Draw&& MakeEntry,
                 Add&& AddEntry, Delete&& DeleteEntry) {
  for (int step = 0; step < Mix.Steps; ++step) {
    if (Model.size() < Mix.Limit && (Rng() % Mix.DeleteOneIn != 0 || Model.empty())) {
      const Entry e = MakeEntry();
      if (Model.count(e)) continue;
      AddEntry(e);
      Model.insert(e);
    } else if (!Model.empty()) {
      auto it = Model.begin();
      std::advance(it, static_cast<long>(Rng() % Model.size()));
      DeleteEntry(*it);
      Model.erase(it);
    }
  }
}

}  // namespace qd::test
