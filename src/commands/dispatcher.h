// The single entry of every command call from the pages. It knows the command table,
// reads arguments, runs "now" commands on the calling thread and task commands on a
// shared pool, and answers JSON text or a message. It knows nothing of WebKit.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "state/state.h"
#include "ipc/env.h"
#include "ipc/reply.h"
#include "ipc/request.h"
#include "ipc/services.h"
#include "ipc/shell.h"

namespace tb::runtime {
class TaskPool;
}

namespace tb::commands {

class Dispatcher {
 public:
  // state, shell and the services must outlive the dispatcher. task_threads 0 picks a default.
  Dispatcher(state::AppState& state, ipc::Shell& shell, ipc::Services services = {}, unsigned task_threads = 0);
  // Waits for the tasks already queued to answer.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is one of the program's commands (exact, case-sensitive).
  bool handles(std::string_view command) const;

  // Calls done exactly once. A "now" command (and an unknown name, answered NotFound)
  // calls it before dispatch returns; a task command later, from a pool thread.
  // Call it from a worker thread, never from the event loop: "now" bodies may take long.
  void dispatch(ipc::Request request, std::function<void(ipc::Reply)> done);

  // Blocking convenience: dispatch and wait for the answer.
  ipc::Reply call(ipc::Request request);

  // The handle given to bodies; also what serve_picture needs.
  ipc::Env& env() { return env_; }

 private:
  ipc::Env env_;
  std::unique_ptr<runtime::TaskPool> pool_;
};

}  // namespace tb::commands
