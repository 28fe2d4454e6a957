#pragma once
// The automatic messages: contract expiry, invoice and visit reminders on a timer (30 s after start, then every
// 30 minutes), the welcome message when a customer is created. Each is sent at most once per trigger
// and related id, as recorded in sms_log.
#include <chrono>
#include <cstdint>
#include <string>

namespace dravo::server {
struct ServerContext;
}

namespace dravo::sms {

struct TriggerCounts {
    int contractExpiry = 0;   // messages attempted
    int invoiceReminder = 0;
    int visitReminder = 0;
};

// One pass of the timed triggers for the day `today` ("YYYY-MM-DD"; empty: the local date).
TriggerCounts runTimedTriggers(server::ServerContext& ctx, const std::string& today = {});

// Starts the timer thread (30 s, then every 30 minutes) for the life of the process.
void startTriggerLoop(server::ServerContext& ctx, std::chrono::milliseconds first = std::chrono::seconds(30),
                      std::chrono::milliseconds every = std::chrono::minutes(30));

// The welcome message of a new customer, when its switch is on; sent on a thread of its own so that
// the creation never waits for the gateway. Failures are only logged.
void welcomeCustomer(server::ServerContext& ctx, int64_t customerId);

// Sends the customer-created notification of the customers area to welcomeCustomer.
void installHooks();

}  // namespace dravo::sms
