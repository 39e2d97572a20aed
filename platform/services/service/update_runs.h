// The update interface's work: an update started for a product runs the scanning engine's definitions update
// from the engine's update source (through Gravik.dll, as any client of the engine) and tells the product's
// subscribers of the notice pipe how it goes:
//   Working                        the update has begun
//   Progress (Downloaded, Total)   each progress report of the engine
//   DownloadComplete (LocalPath)   the definitions are fetched (LocalPath: the update address) and being applied
//   CheckComplete (Date, Version)  the definitions now in use: new ones after an update, the same when there was
//                                  none newer (Date: their date as an OLE automation date, local time)
//   Error (Code)                   the update failed (engine_failed), or the engine could not be reached
//                                  (engine_unreachable)
//   Idle                           the update is over (after any of the above, and after a cancel)
// Task/Path is "Definitions". An update the engine runs already (started by another client) is followed, not
// started twice. stop cancels the product's update on the engine.
//
// Threads. start and stop run on the RPC server's call threads, never once destruction has begun (the service
// destroys this only when no call runs). Each update runs on a thread of its own, publishing to `notices`
// (which must outlive this object); a later start for the same product joins it once it has finished, and the
// destructor cancels every update and joins its thread. A thread whose update is cancelled there no longer
// waits for the engine to report the end (an engine that withholds it would hold the service's end for up to ten
// minutes): only for the engine call it is in (bounded by the engine library) and the connection's close.
#pragma once

#include <platform/services/notice_pipe.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::services {

class update_runs {
 public:
  static constexpr std::int32_t engine_failed = 1;
  static constexpr std::int32_t engine_unreachable = 2;

  explicit update_runs(notice_server* notices);  // null: updates run without notices
  ~update_runs();

  // True when the product's update runs (now or already); false when its thread cannot start.
  bool start(const std::wstring& product);
  // Asks the product's update to end; true (also when none runs).
  bool stop(const std::wstring& product);
  bool busy() const;

  struct run;

 private:
  void publish(const std::wstring& product, const std::string& notice);

  notice_server* notices_;
  mutable std::mutex lock_;
  std::map<std::wstring, std::shared_ptr<run>> runs_;  // by upper-case product code
};

}  // namespace platform::services
