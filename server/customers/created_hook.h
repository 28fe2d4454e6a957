#pragma once
// Lets areas above this one act on a newly created customer (the welcome SMS) without the customers area
// knowing them.
#include <cstdint>
#include <functional>

namespace dravo::server {
struct ServerContext;
}

namespace dravo::customers {

using CreatedListener = std::function<void(server::ServerContext& ctx, int64_t customerId)>;

// Adds a listener; listeners live for the whole process.
void onCustomerCreated(CreatedListener listener);
// Called by the creation route once the customer is stored.
void notifyCustomerCreated(server::ServerContext& ctx, int64_t customerId);

}  // namespace dravo::customers
