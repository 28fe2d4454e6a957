#pragma once
// Contract templates, contracts (drawn from a template for a property) and rental contracts.
#include "core/request.h"

namespace dravo::contracts {

// Templates
void createTemplate(httpd::Request& req, httpd::Response& res);     // POST /create_contract_template
void updateTemplate(httpd::Request& req, httpd::Response& res);     // POST /update_contract_template/:id
void deleteTemplate(httpd::Request& req, httpd::Response& res);     // DELETE /delete_contract_template/:id
void listContractTemplates(httpd::Request& req, httpd::Response& res);  // GET /get_all_contract_templates
void listTemplates(httpd::Request& req, httpd::Response& res);      // GET /get_templates

// Contracts
void createContract(httpd::Request& req, httpd::Response& res);     // POST /create_contract
void listContracts(httpd::Request& req, httpd::Response& res);      // GET /get_all_contracts
void getContract(httpd::Request& req, httpd::Response& res);        // GET /get_contract/:id
void updateContract(httpd::Request& req, httpd::Response& res);     // PUT /update_contract/:id
void deleteContract(httpd::Request& req, httpd::Response& res);     // DELETE /delete_contract/:id
void previewContract(httpd::Request& req, httpd::Response& res);    // POST /resolve_contract_preview

// Rental contracts
void listRentalContracts(httpd::Request& req, httpd::Response& res);    // GET /api/rental-contracts
void expiringRentalContracts(httpd::Request& req, httpd::Response& res);  // GET /api/rental-contracts/expiring
void checkExpiringRentals(httpd::Request& req, httpd::Response& res);   // GET /api/rental-contracts/check-expiring
void createRentalContract(httpd::Request& req, httpd::Response& res);   // POST /api/rental-contracts
void updateRentalContract(httpd::Request& req, httpd::Response& res);   // PUT /api/rental-contracts/:id

}  // namespace dravo::contracts
