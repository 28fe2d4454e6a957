#pragma once
// Customer routes: POST /create_customer, POST /update_customer/:id, DELETE /delete_customer/:id,
// GET /get_all_customers (the list with its filters) and GET /customers/search.
#include "core/request.h"

namespace dravo::customers {

httpd::RouteFunction createCustomer, updateCustomer, deleteCustomer, listCustomers, searchCustomers;

}  // namespace dravo::customers
