#pragma once
// The property list routes: the table of the files tab, the map markers and the quick search.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "db/database.h"
#include "db/list_query.h"
#include "core/request.h"
#include "properties/property_filter.h"

namespace dravo::properties {

// GET /get_all (getAll): every property with the list filters; plain list or list envelope.
// GET /get_data/:Type (getDataByType): the same list restricted to one property type.
// GET /api/markers (markers): {"lat","lng","type","status"} of the properties inside the optional bounds.
// GET /properties/search (search): "q" over address, description, area and phone; "limit" 20 (1..50).
httpd::RouteFunction getAll, getDataByType, markers, search;

// The statements of the routes above, shared with the benchmark that measures them without HTTP.
struct ListQuery {
    std::string countSql, selectSql;
    db::SqlArgs args;
    db::SeekPage seek;  // the paged form (db::seekPageSql)
};
// `typeFilter` is the route's type (empty: all types); `withDivar` whether melk has divar_post_id.
ListQuery propertyListQuery(const httpd::Request& req, const std::string& typeFilter, bool withDivar, bool paged);
ListQuery propertyListQuery(const PropertyFilter& filter, bool withDivar, bool paged);

// One page of the paged list from the in-memory list copy (property_copy.h), in one snapshot of the file:
// `answered` tells whether the index could answer (else the SQL path must). False with `error` when the
// file could not be read.
bool indexedPage(db::Database& database, const PropertyFilter& filter, bool withDivar, const db::PageParams& page,
                 int64_t& total, nlohmann::ordered_json& rows, std::string& error, bool& answered);
// The same page with its records written as JSON text straight from the statement (db::collectJsonRows), as
// the route sends it: `rows` is the array, or null.
bool indexedPageJson(db::Database& database, const PropertyFilter& filter, bool withDivar, const db::PageParams& page,
                     int64_t& total, std::string& rows, std::string& error, bool& answered);
ListQuery markerQuery(const httpd::Request& req);

// Readers turning one result row of those statements into its record.
bool readPropertyRow(db::Statement& row, nlohmann::ordered_json& out, std::string& error);
// Whether the row can be sent at all (its type holds a number); readPropertyRow refuses the rows this does.
bool sendablePropertyRow(const db::Statement& row, std::string& error);
bool readMarkerRow(db::Statement& row, nlohmann::ordered_json& out, std::string& error);

}  // namespace dravo::properties
