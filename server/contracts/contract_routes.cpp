/*
 * Answers the HTTP requests for contract templates and for the contracts drawn from them. A
 * handler reads the id and body, runs its database work through httpd::perform, and after success
 * writes an activity log entry where data changed and sends the answer. A failed read or a failed
 * outcome has already been answered, so the handler just returns. Creating and previewing a
 * contract share filled(), which puts property data into the template's text. Database functions
 * return the stored rows, so the log can show the state before and after.
 */
#include "contracts/contract_routes.h"

#include <nlohmann/json.hpp>

#include "activity_log/activity_log.h"
#include "contracts/contract_record.h"
#include "contracts/contract_text.h"
#include "core/json.h"
#include "core/outcome.h"
#include "db/change.h"
#include "db/list_query.h"
#include "db/query_one.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "http/list_answer.h"
#include "http/params.h"
#include "text/text.h"

namespace dravo::contracts {
namespace {

using Json = nlohmann::ordered_json;
using server::Outcome;
constexpr const char* kInvalidRequest = "invalid request";
constexpr const char* kTemplateNotFound = "template not found";
constexpr const char* kContractNotFound = "contract not found";

using server::Change;
using db::required;

bool idParam(const httpd::Request& req, httpd::Response& res, int64_t& id) {
    return httpd::pathInt(req, res, "id", id, "invalid id");
}

// DELETE …/:id of `table`: the row as it was (by `load`, sent as `json`) goes into the activity log.
template <class T>
void deleteRoute(httpd::Request& req, httpd::Response& res, const char* table, const char* entity,
                 db::One<T> (*load)(db::Connection&, int64_t), const char* notFound, Json (*json)(const T&)) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    // load(conn, id) is an argument and so runs before the delete starts; the row it read comes
    // back as the outcome and is what the log keeps.
    auto out = httpd::perform(
        req, res, [&](db::Connection& conn) { return db::deleteExisting(conn, table, id, load(conn, id), notFound); });
    if (!out) return;
    // Written only once the delete has succeeded, so a failed one leaves no entry.
    activity::writeActivityLog(req, "delete", entity, std::to_string(id), json(*out), Json::object());
    httpd::sendStatusOk(res);
}

// Always returns false, so that a body reader can send the 400 and report failure in one
// statement.
bool invalid(httpd::Response& res) {
    httpd::sendError(res, 400, kInvalidRequest);
    return false;
}

// ---- templates ----

struct TemplateInput {
    // Plain strings and not optionals: an update cannot tell a missing member from an empty one
    // and writes all four columns, unlike ContractInput, where members left out keep their stored
    // values.
    std::string name, type, category, body;
};

bool readTemplate(const httpd::Request& req, httpd::Response& res, TemplateInput& in) {
    httpd::BodyReader b(req);
    // The chain stops at the first member that cannot be read, so a single 400 is sent however
    // many are wrong.
    if (!b.parsed() || !b.text("name", in.name) || !b.text("type", in.type) || !b.text("category", in.category) ||
        !b.text("body", in.body))
        return invalid(res);
    return true;
}

Outcome<Template> createTemplate(db::Connection& conn, const TemplateInput& in) {
    db::Statement st(conn,
                     "INSERT INTO contract_templates (name, type, category, body, created_at, updated_at) VALUES (?, "
                     "?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    st.bindAll(in.name, in.type, in.category, in.body);
    if (auto s = st.run(); !s) return Outcome<Template>::fail(500, s.error);
    // Read back because SQLite sets the id and both dates. The last insert id belongs to the
    // connection, so it must be fetched before anything else is inserted on it.
    auto stored = loadTemplate(conn, conn.lastInsertId());
    // An empty error here means that the query worked but found no row, which needs a message of
    // its own.
    if (!stored) return Outcome<Template>::fail(500, stored.error.empty() ? "template vanished" : stored.error);
    return stored.value;
}

Outcome<Change<Template>> updateTemplate(db::Connection& conn, int64_t id, const TemplateInput& in) {
    // The loader is passed along with the update, so that the change can carry the template before
    // and after it for the log.
    return db::changeExisting(conn, id, loadTemplate, kTemplateNotFound, [&] {
        db::Statement st(conn,
                         "UPDATE contract_templates SET name = ?, type = ?, category = ?, body = ?, "
                         "updated_at = datetime('now','localtime') WHERE id = ?");
        st.bindAll(in.name, in.type, in.category, in.body, id);
        return st.run();
    });
}

// Gives the record's JSON as a plain function, the form deleteRoute takes as a pointer.
Json templateJson(const Template& t) { return templateTable().json(t); }

}  // namespace

void createTemplate(httpd::Request& req, httpd::Response& res) {
    TemplateInput in;
    if (!readTemplate(req, res, in)) return;
    // The call inside picks the overload that takes a connection and an input, not this handler.
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return createTemplate(conn, in); });
    if (!out) return;
    Json stored = templateJson(*out);
    activity::writeActivityLog(req, "create", "contract_template", std::to_string(out->id), Json::object(),
                               stored);
    httpd::sendJson(res, stored);
}

void updateTemplate(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    TemplateInput in;
    // The id is checked before the body, and the second read is skipped when the first has failed,
    // so only one error answer is written.
    if (!idParam(req, res, id) || !readTemplate(req, res, in)) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return updateTemplate(conn, id, in); });
    if (!out) return;
    activity::writeActivityLog(req, "update", "contract_template", std::to_string(id), templateJson(out->before),
                               templateJson(out->after));
    httpd::sendStatusOk(res);
}

void deleteTemplate(httpd::Request& req, httpd::Response& res) {
    deleteRoute(req, res, "contract_templates", "contract_template", loadTemplate, kTemplateNotFound, templateJson);
}

namespace {

// The condition is appended to both the count and the row query, so the total always fits the
// list. It must start with a space and hold only fixed SQL; values from the request go through
// args.
void listTemplatesWhere(httpd::Request& req, httpd::Response& res, const std::string& where,
                        const db::SqlArgs& args) {
    static const db::RowReader reader = [](db::Statement& row, Json& out, std::string&) {
        out = templateTable().rowJson(row);
        return true;
    };
    httpd::queryList(req, res, "SELECT COUNT(*) FROM contract_templates" + where,
                     "SELECT " + templateTable().select() + " FROM contract_templates" + where + " ORDER BY id DESC",
                     args, reader);
}

}  // namespace

void listContractTemplates(httpd::Request& req, httpd::Response& res) {
    // Templates without a category count as contract templates. NULL needs its own test, since in
    // SQL NULL = '' is not true.
    listTemplatesWhere(req, res, " WHERE category = 'contract' OR category = '' OR category IS NULL", {});
}

void listTemplates(httpd::Request& req, httpd::Response& res) {
    std::string category = req.query("category");
    // A missing or empty category lists all templates, not just those whose category is empty.
    if (category.empty()) return listTemplatesWhere(req, res, "", {});
    listTemplatesWhere(req, res, " WHERE category=?", {category});
}

// ---- contracts ----

namespace {

// Optionals keep "not sent" apart from an empty text or 0: creating fills the gaps with defaults,
// updating with the stored values.
struct ContractInput {
    std::optional<int64_t> templateId, rentDurationDays, notificationDaysBefore;
    std::optional<double> lat, lng;
    std::optional<std::string> content, rentStartDate, rentEndDate;
};

// Serves create, update and preview alike, so it checks types only and requires no member; what a
// missing one means is up to each caller.
bool readContract(const httpd::Request& req, httpd::Response& res, ContractInput& in) {
    httpd::BodyReader b(req);
    if (!b.parsed() || !b.integer("template_id", in.templateId) || !b.number("property_lat", in.lat) ||
        !b.number("property_lng", in.lng) || !b.text("content", in.content) ||
        !b.text("rent_start_date", in.rentStartDate) || !b.text("rent_end_date", in.rentEndDate) ||
        !b.integer("rent_duration_days", in.rentDurationDays) ||
        !b.integer("notification_days_before", in.notificationDaysBefore))
        return invalid(res);
    return true;
}

// The template's text filled for the property and contract id.
Outcome<std::string> filled(db::Connection& conn, const std::string& body, double lat, double lng, int64_t id) {
    std::string content, err;
    // The status hangs on the wording of the error: a text that starts with "property not found"
    // gives 404, any other gives 500. Changing that message in resolveContractText would change
    // the status as well.
    if (!resolveContractText(conn, body, lat, lng, id, content, err))
        return Outcome<std::string>::fail(startsWith(err, "property not found") ? 404 : 500, err);
    return content;
}

// What creating hands back: the id and text go into the answer, the whole row into the activity
// log.
struct Drawn {
    int64_t id = 0;
    std::string content;
    Contract stored;
};

// A contract drawn from its template for the property: stored first, so that the text can name its id.
Outcome<Drawn> createContract(db::Connection& conn, const ContractInput& in) {
    // The insert and the later update of the text belong together. The early returns below leave
    // without a commit, so a contract whose second filling fails is not kept.
    db::Transaction tx(conn);
    if (!tx.ok()) return Outcome<Drawn>::fail(500, tx.error());
    // A missing template_id is looked up as 0 and ends in the 404 for templates when no template
    // has that id.
    auto tpl = required(loadTemplate(conn, in.templateId.value_or(0)), kTemplateNotFound);
    if (!tpl) return Outcome<Drawn>::failedAs(tpl);
    double lat = in.lat.value_or(0), lng = in.lng.value_or(0);
    // A first filling with id 0 finds a missing property or a text that cannot be resolved before
    // anything is inserted, and gives the new row its first content.
    auto preview = filled(conn, tpl.value.body, lat, lng, 0);
    if (!preview) return Outcome<Drawn>::failedAs(preview);
    db::Statement ins(conn,
                      "INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_start_date, "
                      "rent_end_date, rent_duration_days, notification_days_before, created_at, updated_at) VALUES "
                      "(?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    // The values must stay in the order of the columns above. A missing notification period
    // becomes 30, while a missing duration becomes 0 and missing dates become empty.
    ins.bindAll(in.templateId.value_or(0), lat, lng, preview.value, in.rentStartDate.value_or(""),
                in.rentEndDate.value_or(""), in.rentDurationDays.value_or(0), in.notificationDaysBefore.value_or(30));
    if (auto s = ins.run(); !s) return Outcome<Drawn>::fail(500, s.error);
    Drawn out;
    out.id = conn.lastInsertId();
    // Filled again now that the id is known: if the insert gave 42, the text is resolved for 42
    // where the first filling had 0. The update below replaces the content with it.
    auto text = filled(conn, tpl.value.body, lat, lng, out.id);
    if (!text) return Outcome<Drawn>::failedAs(text);
    out.content = text.value;
    db::Statement up(conn, "UPDATE contracts SET content = ? WHERE id = ?");
    up.bindAll(out.content, out.id);
    if (auto s = up.run(); !s) return Outcome<Drawn>::fail(500, s.error);
    // Read back for the log, because the creation date and the looked-up address and names exist
    // only in the query's result. Reading before the commit works, since a connection sees its own
    // changes.
    out.stored = loadContract(conn, out.id).value;
    if (auto s = tx.commit(); !s) return Outcome<Drawn>::fail(500, s.error);
    return out;
}

// Members left out keep their stored values: the text editor sends only "content", and a rental's period
// must survive an edit of its text.
Outcome<Change<Contract>> updateContract(db::Connection& conn, int64_t id, const ContractInput& in) {
    auto before = required(loadContract(conn, id), kContractNotFound);
    if (!before) return Outcome<Change<Contract>>::failedAs(before);
    // Starts from the stored row, and each member sent replaces its own value. A body with only
    // "content" on a contract of 365 days therefore writes the new text and 365 again.
    Contract after = before.value;
    after.content = in.content.value_or(after.content);
    after.rentStartDate = in.rentStartDate.value_or(after.rentStartDate);
    after.rentEndDate = in.rentEndDate.value_or(after.rentEndDate);
    after.rentDurationDays = in.rentDurationDays.value_or(after.rentDurationDays);
    after.notificationDaysBefore = in.notificationDaysBefore.value_or(after.notificationDaysBefore);
    db::Statement st(conn,
                     "UPDATE contracts SET content = ?, rent_start_date = ?, rent_end_date = ?, "
                     "rent_duration_days = ?, notification_days_before = ?, updated_at = datetime('now','localtime') "
                     "WHERE id = ?");
    st.bindAll(after.content, after.rentStartDate, after.rentEndDate, after.rentDurationDays,
               after.notificationDaysBefore, id);
    if (auto s = st.run(); !s) return Outcome<Change<Contract>>::fail(500, s.error);
    // No second read is needed: the template and coordinates are not updated even if they were
    // sent, so the address and names looked up by them still hold.
    return Change<Contract>{before.value, after};
}

// The reader captures nothing, so a single static one serves all requests.
const db::RowReader& contractReader() {
    static const db::RowReader reader = [](db::Statement& row, Json& out, std::string&) {
        out = contractTable().rowJson(row);
        return true;
    };
    return reader;
}

}  // namespace

void createContract(httpd::Request& req, httpd::Response& res) {
    ContractInput in;
    if (!readContract(req, res, in)) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return createContract(conn, in); });
    if (!out) return;
    activity::writeActivityLog(req, "create", "contract", std::to_string(out->id), Json::object(),
                               contractJson(out->stored));
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"id", out->id}, {"content", out->content}});
}

void listContracts(httpd::Request& req, httpd::Response& res) {
    // A deep page steps over ids only, and each contract's listing and people are looked up for the page alone.
    const db::SeekPage seek{"SELECT " + contractColumns() + " FROM contracts c", "contracts c", "c", "",
                            " ORDER BY c.id DESC"};
    // The full query is put together from the same head and order as the seek page, so both ways
    // of paging give the same columns in the same order.
    httpd::queryList(req, res, "SELECT COUNT(*) FROM contracts", seek.head + seek.order, {}, contractReader(), &seek);
}

void getContract(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    if (!idParam(req, res, id)) return;
    auto out = httpd::perform(req, res,
                              [&](db::Connection& c) { return required(loadContract(c, id), kContractNotFound); });
    if (out) httpd::sendJson(res, contractJson(*out));
}

void updateContract(httpd::Request& req, httpd::Response& res) {
    int64_t id;
    ContractInput in;
    if (!idParam(req, res, id) || !readContract(req, res, in)) return;
    auto out = httpd::perform(req, res, [&](db::Connection& conn) { return updateContract(conn, id, in); });
    if (!out) return;
    const Contract& after = out->after;
    activity::writeActivityLog(req, "update", "contract", std::to_string(id), contractJson(out->before),
                               contractJson(after));
    // The rental members are always sent here, even when empty or 0, whereas contractJson leaves
    // them out in that case.
    httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                        {"content", after.content},
                                        {"rent_start_date", after.rentStartDate},
                                        {"rent_end_date", after.rentEndDate},
                                        {"rent_duration_days", after.rentDurationDays},
                                        {"notification_days_before", after.notificationDaysBefore}});
}

void deleteContract(httpd::Request& req, httpd::Response& res) {
    deleteRoute(req, res, "contracts", "contract", loadContract, kContractNotFound, contractJson);
}

// Only reads, so it takes a connection directly and opens no transaction of its own, stores
// nothing and writes no log entry.
void previewContract(httpd::Request& req, httpd::Response& res) {
    ContractInput in;
    if (!readContract(req, res, in)) return;
    auto conn = httpd::connectOr500(req, res);
    if (!conn) return;
    auto tpl = required(loadTemplate(*conn, in.templateId.value_or(0)), kTemplateNotFound);
    // answerFailure returns true once it has sent the error, so the handler must stop there and
    // not answer twice.
    if (httpd::answerFailure(res, tpl)) return;
    // No contract exists yet, so the text is filled with id 0, just like the first filling in
    // createContract. Missing coordinates are looked up as 0, 0.
    auto text = filled(*conn, tpl.value.body, in.lat.value_or(0), in.lng.value_or(0), 0);
    if (httpd::answerFailure(res, text)) return;
    httpd::sendJson(res, nlohmann::json{{"content", text.value}});
}

}  // namespace dravo::contracts
