#pragma once
// Contract templates, contracts (drawn from a template for a property) and rental contracts.
#include "core/request.h"

namespace dravo::contracts {

// Templates: POST /create_contract_template, POST /update_contract_template/:id,
// DELETE /delete_contract_template/:id, GET /get_all_contract_templates, GET /get_templates.
httpd::RouteFunction createTemplate, updateTemplate, deleteTemplate, listContractTemplates, listTemplates;

// Contracts: POST /create_contract, GET /get_all_contracts, GET /get_contract/:id, PUT /update_contract/:id,
// DELETE /delete_contract/:id, POST /resolve_contract_preview.
httpd::RouteFunction createContract, listContracts, getContract, updateContract, deleteContract, previewContract;

// Rental contracts: GET /api/rental-contracts, GET /api/rental-contracts/expiring,
// GET /api/rental-contracts/check-expiring, POST /api/rental-contracts, PUT /api/rental-contracts/:id.
httpd::RouteFunction listRentalContracts, expiringRentalContracts, checkExpiringRentals, createRentalContract,
    updateRentalContract;

}  // namespace dravo::contracts
