// Names of kernel objects on the file system, and the lock file through which processes share a named object.
// The scheme is described in synchapi.h ("Named objects").
#pragma once

#include <unistd.h>
#include <windef.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform::win32::named {

// Byte ranges of an object's lock file, each locked with open-file-description locks (byte 0 served an earlier
// mutex design and stays unused).
inline constexpr long holders_byte = 1;    // every holding process (shared)
inline constexpr long creation_byte = 2;   // serialises creating and opening (exclusive, briefly)
inline constexpr long state_byte = 3;      // serialises changes of an event's state (exclusive, briefly)

// Narrow names are Latin-1 here (see synchapi.h).
std::wstring widen(LPCSTR name);

// letters, digits and "-" stay; every other byte of the UTF-8 form becomes "_XX" (upper-case hex).
std::string escape(const std::wstring& name);

// Host path of the object: the namespace's run folder, the escaped name (in folders of 200 characters) and the
// kind's suffix (".mutex", ".event"). Creates the folders (0700) without following links, as
// platform::machine::private_folder does. Empty path with the last error set when the name cannot be used
// (ERROR_INVALID_NAME for an empty name after the prefix, ERROR_ACCESS_DENIED when a folder cannot be made safe,
// ERROR_PATH_NOT_FOUND when it cannot be made at all).
std::filesystem::path object_path(const std::wstring& name, const char* suffix);

// Locks one byte of fd; wait blocks. false on failure (errno says why; EAGAIN when held elsewhere).
bool lock_byte(int fd, long byte, bool exclusive, bool wait);
void unlock_byte(int fd, long byte);

// The lock file of one named object, held by this process while the object is open here.
class holder_file {
 public:
  // Opens the lock file (creating it, 0600, when create is set) and joins the holders. created answers whether
  // no other process held the object, in which case on_new ran first (under the creation lock) to give the
  // object its initial state. With create cleared, an object nobody holds is not opened: null with
  // ERROR_FILE_NOT_FOUND. Null with the last error on other failures.
  static std::unique_ptr<holder_file> join(const std::filesystem::path& path, bool create, bool& created,
                                           const std::function<bool(int fd)>& on_new);
  ~holder_file();  // closing the file leaves the holders and drops every lock this process had on it
  holder_file(const holder_file&) = delete;
  holder_file& operator=(const holder_file&) = delete;

  int fd() const { return fd_; }

 private:
  explicit holder_file(int fd) : fd_(fd) {}
  int fd_;
};

// The process's live objects per path, so that every handle of one name in a process reaches one object.
// A forked child (tests fork) inherits its parent's objects still held there, with lock files whose open file
// descriptions it shares with the parent: locks taken through them would not exclude the parent, so the child
// makes objects of its own.
template <class State>
class table {
 public:
  // The live object of the key, or make() (under the table's lock; null means failure). existed tells which.
  std::shared_ptr<State> find_or_make(const std::string& key, bool& existed,
                                      const std::function<std::shared_ptr<State>()>& make) {
    std::lock_guard guard(lock_);
    const pid_t me = ::getpid();
    if (auto it = objects_.find(key); it != objects_.end() && it->second.maker == me) {
      if (auto live = it->second.object.lock()) {
        existed = true;
        return live;
      }
    }
    existed = false;
    auto made = make();
    if (made) objects_[key] = entry{made, me};
    return made;
  }

 private:
  struct entry {
    std::weak_ptr<State> object;
    pid_t maker = 0;
  };
  std::mutex lock_;
  std::unordered_map<std::string, entry> objects_;
};

}  // namespace platform::win32::named
