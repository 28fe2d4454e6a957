/*
 * Keeps a process-wide list of callbacks behind a mutex and calls them, in the order they were
 * added, for each new customer.
 */
#include "customers/created_hook.h"

#include <mutex>
#include <vector>

namespace dravo::customers {
namespace {

std::mutex g_mu;
std::vector<CreatedListener> g_listeners;

}  // namespace

void onCustomerCreated(CreatedListener listener) {
    std::lock_guard lock(g_mu);
    g_listeners.push_back(std::move(listener));
}

void notifyCustomerCreated(server::ServerContext& ctx, int64_t customerId) {
    std::vector<CreatedListener> copy;
    {
        std::lock_guard lock(g_mu);
        copy = g_listeners;
    }
    // Called on a copy, outside the lock, so a listener may add another without a deadlock.
    for (const auto& l : copy) l(ctx, customerId);
}

}  // namespace dravo::customers
