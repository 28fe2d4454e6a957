#pragma once
// Matching routes: one customer, all customers, and the customers dashboard.
#include "core/request.h"

namespace dravo::matching {

void matchCustomer(httpd::Request& req, httpd::Response& res);      // GET /match_melk/:id
void matchAllCustomers(httpd::Request& req, httpd::Response& res);  // GET /match_all
void customerDashboard(httpd::Request& req, httpd::Response& res);  // GET /api/customers/dashboard

}  // namespace dravo::matching
