#pragma once
// A stand-in for the SMS gateway account on 127.0.0.1 (plain HTTP): records every call with its form
// fields and answers as told: JSON or plain text, an HTTP error, an empty body, a refusal, or a slow
// answer that waits until released.
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "local_server.h"

namespace dravo::testing {

class FakeGateway {
public:
    enum class Mode { Json, Plain, HttpError, Empty, Refuse, Slow };
    struct Call {
        std::string method;
        std::map<std::string, std::string> form;
    };

    FakeGateway() {
        srv_.server.Post("/api/SendSMS/([A-Za-z]+)", [this](const httplib::Request& req, httplib::Response& res) {
            Call c{req.matches[1], {}};
            for (const auto& [k, v] : req.params) c.form[k] = v;
            {
                std::lock_guard lock(mu_);
                calls_.push_back(c);
            }
            answer(c, res);
        });
    }
    bool start() { return srv_.start(); }
    void stop() { srv_.stop(); }
    std::string baseUrl() const { return srv_.url("/api/SendSMS/"); }

    std::atomic<Mode> mode{Mode::Json};
    std::string credit = "5230.5";
    std::vector<std::string> numbers = {"50004001", "3000505"};

    std::vector<Call> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::vector<Call> sends() {
        std::vector<Call> out;
        for (auto& c : calls())
            if (c.method == "SendSMS") out.push_back(c);
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        calls_.clear();
        nextId_ = kFirstId;  // every test starts from the same message ids, whatever ran before it
    }
    // Lets slow answers go (they also give up by themselves after 30 s).
    void release() { srv_.gate.open(); }

private:
    void answer(const Call& c, httplib::Response& res) {
        switch (mode.load()) {
            case Mode::HttpError:
                res.status = 500;
                res.set_content("gateway exploded", "text/plain");
                return;
            case Mode::Empty:
                res.set_content("", "text/plain");
                return;
            case Mode::Refuse:
                res.set_content(R"({"Value":"0","RetStatus":0,"StrRetStatus":"InvalidUserPass"})", "application/json");
                return;
            case Mode::Slow:
                srv_.gate.wait(std::chrono::seconds(30));
                break;
            default: break;
        }
        std::string value;
        if (c.method == "SendSMS") value = std::to_string(nextId_++);
        else if (c.method == "GetCredit") value = credit;
        if (mode.load() == Mode::Plain) {
            if (c.method == "GetUserNumbers") {
                for (size_t i = 0; i < numbers.size(); ++i) value += (i ? "," : "") + numbers[i];
            }
            res.set_content(value, "text/plain");
            return;
        }
        std::string json;
        if (c.method == "GetUserNumbers") {
            json = R"({"Value":"ok","RetStatus":1,"StrRetStatus":"Ok","Data":[)";
            for (size_t i = 0; i < numbers.size(); ++i) json += (i ? ",{" : "{") + std::string("\"Number\":\"") + numbers[i] + "\"}";
            json += "]}";
        } else {
            json = R"({"Value":")" + value + R"(","RetStatus":1,"StrRetStatus":"Ok"})";
        }
        res.set_content(json, "application/json");
    }

    LocalServer srv_;
    std::mutex mu_;
    std::vector<Call> calls_;
    static constexpr long long kFirstId = 4100000001LL;
    std::atomic<long long> nextId_{kFirstId};
};

}  // namespace dravo::testing
