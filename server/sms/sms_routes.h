#pragma once
// The SMS routes (every one refused on the archive database).
#include "core/request.h"

namespace dravo::sms {

void status(httpd::Request& req, httpd::Response& res);          // GET /api/sms/status
void putSettings(httpd::Request& req, httpd::Response& res);     // PUT /api/sms/settings
void test(httpd::Request& req, httpd::Response& res);            // POST /api/sms/test
void send(httpd::Request& req, httpd::Response& res);            // POST /api/sms/send
void matchSend(httpd::Request& req, httpd::Response& res);       // POST /api/sms/match-send
void log(httpd::Request& req, httpd::Response& res);             // GET /api/sms/log
void templates(httpd::Request& req, httpd::Response& res);       // GET /api/sms/templates
void putTemplate(httpd::Request& req, httpd::Response& res);     // PUT /api/sms/templates/:event
void resetTemplate(httpd::Request& req, httpd::Response& res);   // POST /api/sms/templates/:event/reset

}  // namespace dravo::sms
