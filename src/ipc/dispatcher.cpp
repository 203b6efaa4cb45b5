/*
 * Answers each request with a NotFound reply that names the command, handed to done before
 * dispatch returns; call() relies on that order, because its callback fills a local variable.
 */
#include "ipc/dispatcher.h"

namespace tb::ipc {

class TaskPool {};

Dispatcher::Dispatcher(app::AppState& state, Shell& shell, Services services, unsigned)
    : env_(make_env(state, shell, services)) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::handles(std::string_view) const { return false; }

void Dispatcher::dispatch(Request request, std::function<void(Reply)> done) {
  done(Reply{Reply::Kind::NotFound, "Command " + request.command + " not found"});
}

Reply Dispatcher::call(Request request) {
  Reply out;
  dispatch(std::move(request), [&](Reply r) { out = std::move(r); });
  return out;
}

}  // namespace tb::ipc
