/*
 * Answers calls that arrive as a method id and a JSON argument text. dispatch decodes the
 * arguments, calls the matching App method and packs the outcome as a JSON result or a failure
 * text. ServiceStartup loads the settings, stores the cancel token and starts the update checker,
 * whose findings go out as events. The application, window and guard pointers are loaded when
 * needed and may be null, so their users test them first.
 */
#include "app.h"

#include <nlohmann/json.hpp>

#include "fullscreen_guard.h"
#include "method_ids.h"
#include "text/text.h"
#include "url.h"

namespace dravo::shell {

namespace {

platform::CallResult ok(std::string json) {
    platform::CallResult r;
    r.json = std::move(json);
    return r;
}

platform::CallResult fail(std::string error) {
    platform::CallResult r;
    r.failed = true;
    r.error = std::move(error);
    return r;
}

std::string quoteJson(const std::string& s) {
    // The replace handler puts U+FFFD in place of bytes that are not UTF-8. The default handler
    // would throw, and a file path may hold such bytes.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Arguments arrive as a JSON array; a single non-array value counts as the only argument.
bool readArgs(const std::string& argsJson, nlohmann::json& args, std::string& error) {
    if (trim(argsJson).empty()) {
        args = nlohmann::json::array();
        return true;
    }
    nlohmann::json j = nlohmann::json::parse(argsJson, nullptr, false);
    if (j.is_discarded()) {
        error = "invalid arguments: not JSON";
        return false;
    }
    if (!j.is_array()) j = nlohmann::json::array({j});
    args = std::move(j);
    return true;
}

bool readString(const nlohmann::json& v, const char* what, std::string& out, std::string& error) {
    // A null leaves out as it was, which in dispatch is an empty text. A number fails with "json:
    // cannot unmarshal number into Go value of type string".
    if (v.is_null()) return true;
    if (!v.is_string()) {
        error = std::string("json: cannot unmarshal ") + v.type_name() + " into Go value of type " + what;
        return false;
    }
    out = v.get<std::string>();
    return true;
}

bool readExportRequest(const nlohmann::json& v, AccountingExportSaveRequest& out, std::string& error) {
    if (v.is_null()) return true;
    if (!v.is_object()) {
        error = std::string("json: cannot unmarshal ") + v.type_name() +
                " into Go value of type main.AccountingExportSaveRequest";
        return false;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        std::string* field = nullptr;
        if (iequals(it.key(), "server_url")) field = &out.server_url;
        else if (iequals(it.key(), "token")) field = &out.token;
        else if (iequals(it.key(), "database")) field = &out.database;
        else if (iequals(it.key(), "payload")) field = &out.payload;
        // Unknown members are ignored, and null leaves the field empty. If a name comes in two
        // spellings, such as "Token" and "token", the last in key order wins.
        if (!field || it.value().is_null()) continue;
        if (!it.value().is_string()) {
            error = std::string("json: cannot unmarshal ") + it.value().type_name() +
                    " into Go struct field AccountingExportSaveRequest." + toLowerAscii(it.key()) + " of type string";
            return false;
        }
        *field = it.value().get<std::string>();
    }
    return true;
}

}  // namespace

void App::ServiceStartup(http::CancelToken context) {
    LoadSettings();  // its error is of no use here: the record keeps what it had
    {
        // context() reads the token under the same lock. The block ends before the checker starts,
        // so ctxMu_ is not held during that call.
        std::lock_guard<std::mutex> lock(ctxMu_);
        ctx_ = context;
    }
    // The callback keeps this, so the App must outlive the checker's use of it. app_ is loaded
    // when there is something to report, not at startup.
    startUpdateChecker(context, [this](const UpdateInfo& info) {
        if (auto* a = app_.load()) a->emitEvent(kUpdateCheckedEvent, updateInfoToJson(info));
    });
}

http::CancelToken App::context() const {
    std::lock_guard<std::mutex> lock(ctxMu_);
    return ctx_;
}

Settings App::GetSettings() { return currentSettings(); }

std::string App::SaveSettings(const Settings& record) {
    // shell::SaveSettings takes no record, so the new one is made current first. The qualifier is
    // needed, because inside the class the member of the same name hides the free function.
    setCurrentSettings(record);
    return shell::SaveSettings();
}

void App::ExitProgram() {
    if (auto* a = app_.load()) a->quit();
}

void App::MinimizeProgram() {
    if (auto* w = window_.load()) w->minimise();
}

std::string App::OpenExternalURL(const std::string& url) {
    std::string normalized, error;
    if (!validateExternalURL(url, normalized, error)) return error;
    // Yields before the address is opened but after validation, so a refused address leaves the
    // guard untouched.
    if (auto* g = guard_.load()) g->yieldToExternalWindow();
    auto* a = app_.load();
    if (!a) return "no application instance";
    return a->openURL(normalized);
}

bool App::SaveAccountingExport(const AccountingExportSaveRequest& request, std::string& path, std::string& error) {
    return saveAccountingExport(request, app_.load(), path, error);
}

UpdateInfo App::CheckForUpdates() { return checkForUpdates(); }

std::string App::DownloadAndInstall() {
    return downloadAndInstall([this] { ExitProgram(); });
}

std::string App::GetVersion() { return kClientVersion; }

void App::checkAndNotify() {
    UpdateInfo info = CheckForUpdates();
    // Same event and payload as the checker started in ServiceStartup, so one listener can serve
    // both.
    if (auto* a = app_.load()) a->emitEvent(kUpdateCheckedEvent, updateInfoToJson(info));
}

platform::CallResult App::dispatch(uint32_t method, const std::string& argsJson) {
    nlohmann::json args;
    std::string error;
    if (!readArgs(argsJson, args, error)) return fail(error);
    const nlohmann::json none;
    // With no arguments first is null, which the two readers take as not given: the url stays
    // empty and so do the export request's fields. It refers into args, which must therefore stay
    // unchanged below.
    const nlohmann::json& first = args.empty() ? none : args[0];

    switch (method) {
        case ids::GetSettings:
            return ok(settingsToJson(GetSettings()));
        case ids::SaveSettings: {
            Settings record;  // members the caller left out stay empty, 0 or false
            std::string e = decodeSettingsInto(first, record);
            if (!e.empty()) return fail(e);
            e = SaveSettings(record);
            if (!e.empty()) return fail(e);
            return ok("null");
        }
        case ids::ExitProgram:
            ExitProgram();
            return ok("null");
        case ids::MinimizeProgram:
            MinimizeProgram();
            return ok("null");
        case ids::OpenExternalURL: {
            std::string url;
            if (!readString(first, "string", url, error)) return fail(error);
            std::string e = OpenExternalURL(url);
            if (!e.empty()) return fail(e);
            return ok("null");
        }
        case ids::SaveAccountingExport: {
            AccountingExportSaveRequest request;
            if (!readExportRequest(first, request, error)) return fail(error);
            std::string path;
            // A cancelled dialog counts as success with an empty path, so the caller gets "" and
            // not a failure.
            if (!SaveAccountingExport(request, path, error)) return fail(error);
            return ok(quoteJson(path));
        }
        case ids::CheckForUpdates:
            return ok(updateInfoToJson(CheckForUpdates()));
        case ids::DownloadAndInstall:
            // The returned text goes back as a result and not through fail(), whatever it says.
            return ok(quoteJson(DownloadAndInstall()));
        case ids::GetVersion:
            return ok(quoteJson(GetVersion()));
        default:
            return fail("unknown method id " + std::to_string(method));
    }
}

}  // namespace dravo::shell
