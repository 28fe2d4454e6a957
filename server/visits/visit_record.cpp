/*
 * Ties the columns of a visits row to the members of Visit in one table, from which the SELECT
 * list, the reading of a row and its JSON form are all taken. loadVisit asks for one id with that
 * list and reads the row back through the same table, so the two cannot drift apart.
 */
#include "visits/visit_record.h"

namespace dravo::visits {

const db::Record<Visit>& visitTable() {
    // Built on the first call and shared by all later ones, so the reference returned stays valid.
    static const db::Record<Visit> record = {
        {"id", "$id", &Visit::id},
        {"lat", "$lat", &Visit::lat},
        {"lng", "$lng", &Visit::lng},
        {"customer_id", "$customer_id", &Visit::customerId},
        {"agent_id", "$agent_id", &Visit::agentId},
        {"start", "$start", &Visit::start},
        {"duration", "$duration", &Visit::duration},
        {"status", "$status", &Visit::status},
        {"notes", "$notes", &Visit::notes},
        {"outcome", "$outcome", &Visit::outcome},
        {"created_at", "COALESCE($created_at,'')", &Visit::createdAt},
        {"updated_at", "COALESCE($updated_at,'')", &Visit::updatedAt},
    };
    return record;
}

db::One<Visit> loadVisit(db::Connection& conn, int64_t id) {
    return db::queryOne(conn, "SELECT " + visitTable().select() + " FROM visits WHERE id = ?", {id},
                        [](db::Statement& st) { return visitTable().read(st); });
}

}  // namespace dravo::visits
