#pragma once
// The --seed-demo mode: a coherent demonstration office so that every screen has content.
#include <string>

namespace dravo::server {
struct ServerContext;
}

namespace dravo::demo {

struct SeedSummary {
    int properties = 0;
    int customers = 0;
    int agents = 0;
};

// The demonstration administrator's password: DRAVO_ADMIN_PASSWORD, else "dravo-demo".
std::string demoAdminPassword();
// The eight demonstration agents' password: DRAVO_DEMO_AGENT_PASSWORD, else "dravo-agent".
std::string demoAgentPassword();

// Seeds the main database (wiping business data first when `reset`). Prints its progress lines on
// standard output. False with the error text on failure; a failure leaves the database as it was.
bool seedDemo(server::ServerContext& ctx, bool reset, SeedSummary& summary, std::string& error);

}  // namespace dravo::demo
