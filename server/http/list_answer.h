#pragma once
// List answers over the SQL list machinery of db/list_query.h: the page parameters of a request, the
// offset pager (plain list, or {"data","total","page","page_size","total_pages"} with "page") and the
// keyset pager ({"data","has_more","last_id"}).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/request.h"
#include "db/list_query.h"

namespace dravo::httpd {

// "page" and "page_size" of the request (see db::pageParams).
db::PageParams paginationParams(const Request& req);

// Do the keyset lists switch to queryListKeyset? ("after_id" present and non-empty)
bool wantsKeyset(const Request& req);

// The id of a record built by a RowReader (keyset lists); the default reads its "id" member.
using RecordId = std::function<int64_t(const nlohmann::ordered_json& record)>;

// Offset pager. Without "page": `selectSql` with `args`, answered as a plain list. With "page": the count
// (a failure counts as 0) and `selectSql` + " LIMIT ? OFFSET ?", answered as the list envelope. A
// failing select answers 500 {"error": text}. Empty lists are sent as null. Runs on the request's database.
// With `seek`, the page is read through db::seekPageSql (same rows, without stepping over the skipped ones).
void queryList(Request& req, Response& res, std::string_view countSql, std::string_view selectSql,
               const db::SqlArgs& args, const db::RowReader& reader, const db::SeekPage* seek = nullptr);

// The offset pager's envelope for one page of `rows` out of `total`.
void sendListPage(Response& res, nlohmann::ordered_json rows, int64_t total, const db::PageParams& page);

// The same envelope around `rows`, a page's records already written as JSON (an array, or null for none).
void sendListPageJson(Response& res, std::string_view rows, int64_t total, const db::PageParams& page,
                      std::string_view rowsKey = "data");

// Keyset pager: `selectSql` + `whereSql` [+ " AND <idColumn> < ?" for a positive "after_id"] +
// " ORDER BY <idColumn> DESC LIMIT ?" (page_size + 1), answered as {"data","has_more","last_id"}.
void queryListKeyset(Request& req, Response& res, std::string_view selectSql, std::string_view whereSql,
                     const db::SqlArgs& args, std::string_view idColumn, const db::RowReader& reader,
                     const RecordId& idOf = {});

// The same two pagers with the records written straight from the statement's columns (db::collectJsonRows):
// the bytes their trees would dump to. The keyset pager's "last_id" is the last record's integer "id" column.
void queryListJson(Request& req, Response& res, std::string_view countSql, std::string_view selectSql,
                   const db::SqlArgs& args, const std::vector<db::JsonColumn>& columns,
                   const db::SeekPage* seek = nullptr);
void queryListKeysetJson(Request& req, Response& res, std::string_view selectSql, std::string_view whereSql,
                         const db::SqlArgs& args, std::string_view idColumn, const std::vector<db::JsonColumn>& columns);

}  // namespace dravo::httpd
