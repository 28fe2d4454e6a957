#pragma once
// Accounts as the main database holds them. Logins and every authenticated request check them there,
// whichever database the session reads: the archive keeps copies of agents for its own lists only.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/login_throttle.h"
#include "core/outcome.h"
#include "db/database.h"
#include "db/query_one.h"

namespace dravo::auth {

struct Account {
    int64_t id = 0;
    std::string firstName, lastName, role, username, password;  // password: its stored form
    bool active = false;
    std::string name() const { return firstName + " " + lastName; }
};

db::One<Account> accountById(db::Connection& conn, int64_t id);
db::One<Account> accountByName(db::Connection& conn, std::string_view username);

inline constexpr const char* kBadLogin = "نام کاربری یا رمز عبور اشتباه است";
inline constexpr const char* kInactiveAccount = "حساب کاربری غیرفعال است";
inline constexpr const char* kTooManyFailures =
    "تلاش‌های ناموفق ورود بیش از حد مجاز است؛ لطفاً چند دقیقه دیگر دوباره تلاش کنید";

// The account that `password` opens, checked on the main database: 429 while the name or the address has
// failed too often, 401 for an unknown name or a wrong password (alike), 403 for an inactive account (only
// after the right password). An account still holding the old unsalted form is given the new one.
server::Outcome<Account> checkCredentials(db::Database& main, LoginThrottle& throttle, std::string_view username,
                                          std::string_view password, std::string_view address);

}  // namespace dravo::auth
