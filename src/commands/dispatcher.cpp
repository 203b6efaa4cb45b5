/*
 * Finds a command by name, turns a JSON body into arguments, runs the command's body and hands the
 * reply to done. Both routes share run(): a "now" command goes through it on the caller's thread,
 * a task command inside a job posted to the pool. The blocking call() is built on dispatch, so it
 * follows the same two routes.
 */
#include "commands/dispatcher.h"

#include <algorithm>
#include <exception>
#include <future>
#include <thread>

#include "ipc/args.h"
#include "commands/commands.h"
#include "runtime/task_pool.h"
#include "json/json.h"

namespace tb::commands {

using runtime::TaskPool;

using ipc::Call;
using ipc::Env;
using ipc::make_env;
using ipc::Reply;
using ipc::Request;
using ipc::Services;
using ipc::Shell;

namespace {

// Task commands are file and library work; a few threads keep the disk busy without
// crowding out the capture and scheme threads.
constexpr unsigned kMinTaskThreads = 2;
constexpr unsigned kMaxTaskThreads = 8;

// A non-zero request is taken as it is, without the limits. Otherwise 16 cores give 8 threads, and
// a core count reported as 0 (unknown) gives 2.
unsigned pick_threads(unsigned asked) {
  if (asked) return asked;
  return std::clamp(std::thread::hardware_concurrency(), kMinTaskThreads, kMaxTaskThreads);
}

// Steps 3 to 5 of a call: the arguments, the body, the answer. A body never escapes with
// an exception: the page always gets an answer.
Reply run(const Command& command, Env& env, const Request& request) {
  try {
    std::optional<json::Value> parsed;
    if (request.body_kind == Request::BodyKind::Json) {
      // A body of nothing but whitespace counts as {}, so a command without arguments needs no
      // body text.
      const bool blank = request.body.find_first_not_of(" \t\r\n") == std::string::npos;
      json::Result<json::Value> r = json::parse(blank ? std::string_view("{}") : std::string_view(request.body));
      if (!r) return Reply::error("invalid args for command `" + request.command + "`: " + r.error().text());
      parsed = std::move(*r);
    }
    // The call gets a pointer to parsed, which must outlive it; a body that is not JSON gives
    // null.
    const Call call(env, request, parsed ? &*parsed : nullptr);
    return command.body(call);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it.
    return Reply::error("out of memory while running " + request.command);
  } catch (const std::exception& e) {
    return Reply::error(request.command + " failed: " + e.what());
  }
}

}  // namespace

Dispatcher::Dispatcher(state::AppState& state, Shell& shell, Services services, unsigned task_threads)
    : env_(make_env(state, shell, services)), pool_(std::make_unique<TaskPool>(pick_threads(task_threads))) {}

// Defined here, where TaskPool is a complete type. pool_ is declared after env_, so it is
// destroyed first, while queued tasks can still use env_.
Dispatcher::~Dispatcher() = default;

bool Dispatcher::handles(std::string_view command) const { return find_command(command) != nullptr; }

void Dispatcher::dispatch(Request request, std::function<void(Reply)> done) {
  const Command* command = find_command(request.command);
  if (!command) {
    done(Reply{Reply::Kind::NotFound, "Command " + request.command + " not found"});
    return;
  }
  if (command->runs == Runs::Now) {
    done(run(*command, env_, request));
    return;
  }
  // The task owns the request and done, since dispatch returns before it runs.
  pool_->post(
      [this, command, request = std::move(request), done = std::move(done)] { done(run(*command, env_, request)); });
}

Reply Dispatcher::call(Request request) {
  std::promise<Reply> answer;
  std::future<Reply> got = answer.get_future();
  // Capturing the local promise by reference works because get() below blocks until it is set.
  dispatch(std::move(request), [&answer](Reply r) { answer.set_value(std::move(r)); });
  return got.get();
}

}  // namespace tb::commands
