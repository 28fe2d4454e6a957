/*
 * Reads and writes agent rows, keeps the permission rows in step with them and decides whether a
 * write may go ahead. Each of the three write functions works inside one transaction and commits
 * as its last step, so a return before that leaves neither the account nor its permissions
 * changed. Refusals and errors travel back as an Outcome carrying an HTTP status and a text, which
 * the routes answer with. The uniqueness and permission checks come before the first write.
 */
#include "agents/agent_store.h"

#include "auth/permissions.h"
#include "password/password.h"

namespace dravo::agents {
namespace {

using server::Outcome;

constexpr const char* kNotFound = "agent not found";
// Persian: "this user name is already registered"; the next one says another adviser is registered
// with this national id.
constexpr const char* kNameTaken = "این نام کاربری قبلاً ثبت شده است";
constexpr const char* kNationalIdTaken = "مشاور دیگری با این کد ملی ثبت شده است";

// Another account (not `self`) holding the user name without regard to letter case, or the national id.
Outcome<> checkUnique(db::Connection& conn, int64_t self, const std::string& username, const std::string& nationalId) {
    // The result has three states: failed, found or no row. failed() has to be tested first,
    // because a broken query would otherwise look like a free name. SQLite's built-in lower()
    // folds ASCII letters only, so "Sara" and "SARA" clash.
    auto name = db::queryOne(conn, "SELECT id FROM agents WHERE lower(username) = lower(?) AND id != ?",
                             {username, self}, [](db::Statement& st) { return st.i64(0); });
    if (name.failed()) return Outcome<>::fail(500, name.error);
    if (name) return Outcome<>::fail(409, kNameTaken);
    // An empty national id is stored as NULL and cannot clash, so the second query is skipped.
    if (nationalId.empty()) return {};
    auto nid = db::queryOne(conn, "SELECT id FROM agents WHERE national_id = ? AND id != ?", {nationalId, self},
                            [](db::Statement& st) { return st.i64(0); });
    if (nid.failed()) return Outcome<>::fail(500, nid.error);
    if (nid) return Outcome<>::fail(409, kNationalIdTaken);
    return {};
}

// A write refused by a unique index (two requests racing past checkUnique) is still a clash.
template <class T>
Outcome<T> writeFailure(const db::Status& s) {
    return Outcome<T>::fail(s.uniqueFailed() ? 409 : 500, s.uniqueFailed() ? kNameTaken : s.error);
}

// The national id column is unique: an empty one is stored as NULL so that many agents can leave it out.
void bindNationalId(db::Statement& st, int index, const std::string& v) {
    if (v.empty()) st.bind(index, nullptr);
    else st.bind(index, v);
}

db::Status storePermissions(db::Connection& conn, int64_t id, const std::string& role) {
    // Rights are derived from the role alone. Callers run this on the connection that holds their
    // open transaction, so account and rights are committed together.
    return auth::storePermissionList(conn, id, auth::DefaultPermissions(role));
}

// The stored agent with the members the body states; an empty role is an agent's.
Agent merged(const Agent& old, const AgentInput& in) {
    // Starting from a copy keeps whatever the body leaves out. A stated empty string is still a
    // value: notes given as "" clears the stored notes.
    Agent next = old;
    if (in.firstName) next.firstName = *in.firstName;
    if (in.lastName) next.lastName = *in.lastName;
    if (in.phone) next.phone = *in.phone;
    if (in.nationalId) next.nationalId = *in.nationalId;
    if (in.role) next.role = *in.role;
    // Applied to the merged role, so a body with role "" turns a "manager" into an "agent", and
    // changeAgent then sees a role change.
    if (next.role.empty()) next.role = "agent";
    if (in.branch) next.branch = *in.branch;
    if (in.username) next.username = *in.username;
    if (in.isActive) next.isActive = *in.isActive;
    if (in.notes) next.notes = *in.notes;
    if (in.agencySharePercent) next.agencySharePercent = *in.agencySharePercent;
    return next;
}

// The record as the write left it, read back inside its transaction.
Outcome<Agent> reread(db::Connection& conn, int64_t id) {
    // Picks up what SQL set itself, such as the datetime() stamps. A missing row is a 500 here,
    // since the same transaction has just written it.
    auto after = loadAgent(conn, id);
    if (!after) return Outcome<Agent>::fail(500, after.failed() ? after.error : "agent vanished");
    return after.value;
}

}  // namespace

db::One<Agent> loadAgent(db::Connection& conn, int64_t id) {
    // The column list and the row reader come from the same record, so a member added there
    // reaches both.
    return db::queryOne(conn, "SELECT " + kAgentRecord.select() + " FROM agents WHERE id = ?", {id},
                        [](db::Statement& st) { return kAgentRecord.read(st); });
}

Outcome<Agent> insertAgent(db::Connection& conn, const auth::Actor& actor, const AgentInput& in) {
    using Out = Outcome<Agent>;
    // An account without a password would let anyone who knows the user name log in with an empty one.
    if (in.username.value_or("").empty() || in.password.value_or("").empty())
        return Out::fail(400, "username and password are required");
    // An omitted role and an empty one both become "agent" before the permission check, which
    // therefore judges the role that will be stored.
    std::string role = in.role.value_or("");
    if (role.empty()) role = "agent";
    // No account exists yet, hence id 0 and an empty old role; the final true says a password is
    // being set.
    if (const char* refusal = auth::refuseAccountWrite(actor, {0, "", role, true})) return Out::fail(403, refusal);
    // The hash is slow and needs no database, so computing it here keeps that time out of the
    // transaction. The check above guarantees that the optional holds a value.
    std::string stored = password::hash(*in.password);
    if (stored.empty()) return Out::fail(500, "password hashing failed");

    db::Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    // Id 0 stands for "no account of its own", so the `id != ?` condition excludes no ordinary
    // row.
    if (auto u = checkUnique(conn, 0, *in.username, in.nationalId.value_or("")); !u) return Out::failedAs(u);
    db::Statement st(conn,
                     "INSERT INTO agents (first_name, last_name, phone, national_id, role, branch, username, "
                     "password, is_active, notes, agency_share_percent, created_at, updated_at) VALUES (?, ?, ?, "
                     "?, ?, ?, ?, ?, ?, ?, ?, datetime('now','localtime'), datetime('now','localtime'))");
    st.bind(1, in.firstName.value_or("")).bind(2, in.lastName.value_or("")).bind(3, in.phone.value_or(""));
    bindNationalId(st, 4, in.nationalId.value_or(""));
    st.bind(5, role).bind(6, in.branch.value_or("")).bind(7, *in.username).bind(8, stored);
    // An omitted is_active creates an active account (1) and an omitted share becomes 0. The
    // statement names both columns, so these values apply and not the table's defaults.
    st.bind(9, in.isActive.value_or(1)).bind(10, in.notes.value_or("")).bind(11, in.agencySharePercent.value_or(0));
    if (db::Status s = st.run(); !s) return writeFailure<Agent>(s);
    // Must be read before storePermissions, whose own inserts on this connection could move the
    // last insert id.
    int64_t id = conn.lastInsertId();
    if (db::Status s = storePermissions(conn, id, role); !s) return Out::fail(500, s.error);
    auto created = reread(conn, id);
    if (!created) return created;
    if (db::Status s = tx.commit(); !s) return Out::fail(500, s.error);
    return created;
}

Outcome<AgentChange> changeAgent(db::Connection& conn, const auth::Actor& actor, int64_t id, const AgentInput& in) {
    using Out = Outcome<AgentChange>;
    // Opened before the read, so the old role that is judged and the "before" record that is
    // returned belong to the same transaction as the update.
    db::Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    auto current = db::required(loadAgent(conn, id), kNotFound);
    if (!current) return Out::failedAs(current);
    const Agent& old = current.value;
    Agent next = merged(old, in);
    // Steers three things: the permission check, the separate password update and the flag that
    // makes the route end other sessions.
    bool setsPassword = in.password && !in.password->empty();
    bool roleChanged = next.role != old.role;
    if (const char* refusal = auth::refuseAccountWrite(actor, {id, old.role, next.role, setsPassword}))
        return Out::fail(403, refusal);
    // Tests the merged name: leaving the user name out passes if one is stored, while stating ""
    // is refused.
    if (next.username.empty()) return Out::fail(400, "username and password are required");
    // Passing the agent's own id keeps an unchanged user name or national id from clashing with
    // its own row.
    if (auto u = checkUnique(conn, id, next.username, next.nationalId); !u) return Out::failedAs(u);

    db::Statement st(conn,
                     "UPDATE agents SET first_name = ?, last_name = ?, phone = ?, national_id = ?, role = ?, "
                     "branch = ?, username = ?, is_active = ?, notes = ?, agency_share_percent = ?, "
                     "updated_at = datetime('now','localtime') WHERE id = ?");
    st.bind(1, next.firstName).bind(2, next.lastName).bind(3, next.phone);
    bindNationalId(st, 4, next.nationalId);
    st.bind(5, next.role).bind(6, next.branch).bind(7, next.username).bind(8, next.isActive).bind(9, next.notes);
    st.bind(10, next.agencySharePercent).bind(11, id);
    if (db::Status s = st.run(); !s) return writeFailure<AgentChange>(s);
    if (setsPassword) {
        std::string stored = password::hash(*in.password);
        // The main update has already run at this point; returning without a commit is what keeps
        // it from taking effect.
        if (stored.empty()) return Out::fail(500, "password hashing failed");
        db::Statement pw(conn, "UPDATE agents SET password = ? WHERE id = ?");
        pw.bindAll(stored, id);
        if (db::Status s = pw.run(); !s) return Out::fail(500, s.error);
    }
    // A new role brings its own rights: a manager made an agent keeps no more than an agent has.
    if (roleChanged) {
        if (db::Status s = storePermissions(conn, id, next.role); !s) return Out::fail(500, s.error);
    }
    auto after = reread(conn, id);
    if (!after) return Out::failedAs(after);
    if (db::Status s = tx.commit(); !s) return Out::fail(500, s.error);
    // The flag is true for any non-empty password in the body, even one equal to the current
    // password, as the two are not compared.
    return AgentChange{old, after.value, setsPassword};
}

Outcome<Agent> removeAgent(db::Connection& conn, const auth::Actor& actor, int64_t id) {
    using Out = Outcome<Agent>;
    db::Transaction tx(conn);
    if (!tx.ok()) return Out::fail(500, tx.error());
    // Loaded before the delete because the role is needed for the permission check and the record
    // for the caller's log entry.
    auto current = db::required(loadAgent(conn, id), kNotFound);
    if (!current) return current;
    if (const char* refusal = auth::refuseAccountDelete(actor, current.value.role)) return Out::fail(403, refusal);
    // Both statements take the agent id as their only parameter. Without the second one the
    // permission rows would depend on the schema to be removed.
    for (const char* sql : {"DELETE FROM agents WHERE id = ?", "DELETE FROM agent_permissions WHERE agent_id = ?"}) {
        db::Statement st(conn, sql);
        st.bind(1, id);
        if (db::Status s = st.run(); !s) return Out::fail(500, s.error);
    }
    if (db::Status s = tx.commit(); !s) return Out::fail(500, s.error);
    // The copy read before the delete; the row itself no longer exists.
    return current.value;
}

}  // namespace dravo::agents
