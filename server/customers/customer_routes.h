#pragma once
// Customer routes: create, update, delete, the list, and the search.
#include "core/request.h"

namespace dravo::customers {

void createCustomer(httpd::Request& req, httpd::Response& res);   // POST /create_customer
void updateCustomer(httpd::Request& req, httpd::Response& res);   // POST /update_customer/:id
void deleteCustomer(httpd::Request& req, httpd::Response& res);   // DELETE /delete_customer/:id
void listCustomers(httpd::Request& req, httpd::Response& res);    // GET /get_all_customers
void searchCustomers(httpd::Request& req, httpd::Response& res);  // GET /customers/search

}  // namespace dravo::customers
