/*
 * Keeps one process-wide login factory behind a mutex; make_login calls it with the lock held, so
 * a factory must not call either function itself.
 */
#include "db/login.h"

#include <mutex>

namespace parlaverse {

namespace {
std::mutex factory_mutex;
LoginFactory& factory() {
    static LoginFactory instance;
    return instance;
}
}  // namespace

void set_login_factory(LoginFactory f) {
    std::lock_guard lock(factory_mutex);
    factory() = std::move(f);
}

std::unique_ptr<SkypeLoginBase> make_login(SkypeDatabase& db) {
    std::lock_guard lock(factory_mutex);
    if (factory()) return factory()(db);
    return std::make_unique<SkypeLoginBase>();
}

}  // namespace parlaverse
