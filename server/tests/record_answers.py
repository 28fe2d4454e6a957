#!/usr/bin/env python3
"""Records the answers of every route of the server on a seeded demonstration office.

Runs the given server program in a fresh temporary directory: seeds the demonstration office, starts the
server on a free port of 127.0.0.1's interface, sends a fixed sequence of requests (reads, bad input,
writes and reads again, refusals for a narrow role and for the archive) and prints one block per request
with its status, its headers and its body, time stamps, tokens, ports and paths normalised. Two programs
whose outputs are equal answer alike.

  record_answers.py SERVER_BIN > answers.txt
  record_answers.py SERVER_BIN --compare OTHER_BIN   # prints the differences, exits 1 when there are any

An answer that differs between two runs of the first program (rows ordered by equal time stamps, workbook
sizes) is reported as unstable and not compared.
"""
import difflib
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

ADMIN_PASSWORD = "record-admin-pass"


class Office:
    def __init__(self, binary):
        self.binary = os.path.abspath(binary)
        self.dir = tempfile.mkdtemp(prefix="dravo-answers-")
        self.env = dict(os.environ, DRAVO_DB_PATH=self.dir, DRAVO_ADMIN_PASSWORD=ADMIN_PASSWORD)
        self.env.pop("DRAVO_UPDATE_FEED", None)
        # Update checks must never leave the machine.
        self.env["DRAVO_UPDATE_FEED"] = "http://127.0.0.1:9/feed.json"
        seeded = subprocess.run([self.binary, "--seed-demo"], env=self.env, cwd=self.dir,
                                capture_output=True, text=True, timeout=300)
        if seeded.returncode != 0:
            raise SystemExit("seeding failed: " + seeded.stderr + seeded.stdout)
        self.proc = subprocess.Popen([self.binary, "--port", "0"], env=self.env, cwd=self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = None
        deadline = time.time() + 60
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.search(r"Server listening on 0\.0\.0\.0:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                break
        if not self.port:
            self.stop()
            raise SystemExit("server did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def call(self, method, path, body=None, token=None, headers=None, raw=None, content_type="application/json"):
        url = "http://127.0.0.1:%d%s" % (self.port, urllib.parse.quote(path, safe="/?&=%:"))
        data = None
        if raw is not None:
            data = raw if isinstance(raw, bytes) else raw.encode()
        elif body is not None:
            data = json.dumps(body, ensure_ascii=False).encode()
        req = urllib.request.Request(url, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", content_type)
        if token:
            req.add_header("Authorization", "Bearer " + token)
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return r.status, dict(r.headers.items()), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers.items()), e.read()
        except (urllib.error.URLError, ConnectionError) as e:  # the server died or hung up
            return 0, {}, ("no answer: %s" % e).encode()


def normalise(text, office):
    text = text.replace(office.dir, "<dir>")
    text = re.sub(r"\b[0-9a-f]{64}\b", "<token>", text)
    text = re.sub(r"\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?", "<ts>", text)
    text = re.sub(r"\d{8}-\d{6}", "<stamp>", text)
    text = text.replace(":%d" % office.port, ":<port>")
    return text


class Recorder:
    def __init__(self, office):
        self.o = office
        self.out = []
        self.admin = None

    def rec(self, method, path, body=None, token="admin", headers=None, raw=None, note="", binary=False,
            content_type="application/json", loose=False):
        tok = self.admin if token == "admin" else token
        status, hdrs, data = self.o.call(method, path, body, tok, headers, raw, content_type)
        lines = ["### %s %s %s" % (method, path, note), "status %d" % status]
        for k in sorted(hdrs, key=str.lower):
            if k.lower() in ("date", "keep-alive", "connection"):
                continue
            v = hdrs[k]
            if k.lower() == "content-length" and (binary or loose):
                continue
            lines.append("%s: %s" % (k.lower(), normalise(v, self.o)))
        if binary:
            lines.append("body (binary)" if not data.startswith(b"{") else
                         normalise(data.decode("utf-8", "replace"), self.o))
        else:
            text = normalise(data.decode("utf-8", "replace"), self.o)
            if loose:
                text = re.sub(r"\d", "0", text)
            lines.append(text)
        self.out.append("\n".join(lines))
        try:
            return status, json.loads(data)
        except Exception:
            return status, None


def first(items, key="id"):
    if isinstance(items, dict):
        items = items.get("data") or items.get("entries") or []
    for it in items or []:
        if isinstance(it, dict) and key in it:
            return it[key]
    return None


def record(binary):
    office = Office(binary)
    try:
        r = Recorder(office)
        run(r)
        return "\n\n".join(r.out) + "\n"
    finally:
        office.stop()


def multipart(fields, files):
    boundary = "----dravoanswers"
    out = b""
    for name, value in fields:
        out += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (boundary, name, value)).encode()
    for name, filename, ctype, content in files:
        out += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\nContent-Type: %s\r\n\r\n"
                % (boundary, name, filename, ctype)).encode() + content + b"\r\n"
    out += ("--%s--\r\n" % boundary).encode()
    return out, "multipart/form-data; boundary=" + boundary


def run(r):
    rec = r.rec
    # Open routes and refusals before a login.
    rec("GET", "/health", token=None)
    rec("GET", "/ping", token=None)
    rec("GET", "/api/archive/databases", token=None)
    rec("GET", "/api/update-check", token=None, loose=True)
    rec("OPTIONS", "/get_all", token=None)
    rec("GET", "/get_all", token=None, note="no token")
    rec("GET", "/get_all", token="0" * 64, note="bad token")
    rec("GET", "/login", token=None, note="open path, other method")
    rec("GET", "/map/1/2/3.png", token=None)
    rec("GET", "/map/", token=None)
    rec("GET", "/map", token=None)
    rec("GET", "/no-such-route", token=None)
    rec("GET", "/uploads/../database.db", token=None)
    rec("POST", "/login", {"username": "admin", "password": "wrong"}, token=None)
    rec("POST", "/login", raw="{bad", token=None)
    rec("POST", "/login", {"username": "nobody", "password": "x"}, token=None)
    s, j = rec("POST", "/login", {"username": "admin", "password": ADMIN_PASSWORD}, token=None)
    r.admin = j["token"]
    s, j = rec("POST", "/login", {"username": "admin", "password": ADMIN_PASSWORD, "database": "archive"}, token=None)
    archive_token = j.get("token") if isinstance(j, dict) else None
    rec("GET", "/no-such-route")
    rec("GET", "/me")
    rec("GET", "/my-permissions")
    rec("GET", "/me", token=archive_token, note="archive session")

    # Property lists and reads.
    for q in ["", "?page=1", "?page=2&page_size=7", "?page=0&page_size=500", "?status=sold", "?deal_type=rental&page=1",
              "?min_price=1000&max_price=9000000000&page=1", "?type=1&page=1", "?q=ولیعصر&page=1", "?agent_id=2&page=1",
              "?sort=price&order=asc&page=1"]:
        rec("GET", "/get_all" + q)
    rec("GET", "/get_data/1")
    rec("GET", "/get_data/x")
    rec("GET", "/get_data/1?page=1&page_size=3")
    for q in ["?north=35.9&south=35.6&east=51.6&west=51.2", "?north=x", "", "?north=35.8&south=35.7&east=51.5&west=51.3&type=1"]:
        rec("GET", "/api/markers" + q)
    for q in ["?q=ونک", "?q=", "?q=1", "?q=علی&limit=3"]:
        rec("GET", "/properties/search" + q)
    s, props = r.o.call("GET", "/get_all?page=1&page_size=3", None, r.admin)[0], None
    st, hd, data = r.o.call("GET", "/get_all?page=1&page_size=5", None, r.admin)
    props = json.loads(data)["data"]
    p0 = props[0]
    lat, lng = p0.get("Lat", p0.get("lat")), p0.get("Lng", p0.get("lng"))
    rec("GET", "/properties/get?lat=%s&lng=%s" % (lat, lng))
    rec("GET", "/properties/get?lat=1&lng=1")
    rec("GET", "/properties/get?lat=x")
    rec("GET", "/properties/divar-imported")
    rec("GET", "/get_types")

    # Settings.
    rec("GET", "/api/settings")
    rec("PUT", "/api/settings", raw="{bad")
    rec("PUT", "/api/settings", {"default_zoom": "x"})
    rec("PUT", "/api/settings", {"default_zoom": 13, "office_name": "دفتر نمونه"})
    rec("GET", "/api/settings")

    # Customers and matching.
    for q in ["", "?page=1", "?page=2&page_size=5", "?q=علی&page=1", "?status=active&page=1", "?agent_id=2&page=1",
              "?deal_type=sale&page=1", "?after_id=50&page_size=5"]:
        rec("GET", "/get_all_customers" + q)
    for q in ["?q=علی", "?q=0912", "?q=", "?q=محمد&limit=2"]:
        rec("GET", "/customers/search" + q)
    st, hd, data = r.o.call("GET", "/get_all_customers?page=1&page_size=3", None, r.admin)
    cust = json.loads(data)["data"]
    cid = first(cust, "id") or first(cust, "ID") or 1
    rec("GET", "/match_melk/%s" % cid)
    rec("GET", "/match_melk/x")
    rec("GET", "/match_melk/99999")
    rec("GET", "/match_all")
    rec("GET", "/match_all?page=1&page_size=5")
    rec("GET", "/api/customers/dashboard")
    for i in [cid, 2, 3, 5, 8, 13, 21, 34, 55, 89]:
        rec("GET", "/api/customers/%s/history" % i)
    rec("GET", "/api/customers/x/history")
    rec("GET", "/api/customers/99999/history")
    rec("POST", "/create_customer", raw="{bad")
    rec("POST", "/create_customer", {})
    rec("POST", "/create_customer", {"first": "تست", "last": "مشتری", "phone1": "09120000001", "agent_id": "x"})
    s, j = rec("POST", "/create_customer", {"first": "تست", "last": "مشتری", "phone1": "09120000001",
                                            "desired_deal_type": "sale", "budget_min": 1000, "budget_max": 900000000,
                                            "desired_type": 1, "note": "یادداشت"})
    new_c = j.get("id") if isinstance(j, dict) else None
    rec("POST", "/create_customer", {"first": "دو", "last": "بار", "phone1": "09120000001"}, note="same phone")
    rec("POST", "/update_customer/%s" % new_c, {"first": "تست۲", "last": "مشتری", "phone1": "09120000002",
                                                 "budget_max": 5})
    rec("POST", "/update_customer/99999", {"first": "x", "last": "y", "phone1": "0912"})
    rec("POST", "/update_customer/x", {"first": "x"})
    rec("GET", "/api/customers/%s/history" % new_c)
    rec("GET", "/match_melk/%s" % new_c)
    rec("DELETE", "/delete_customer/%s" % new_c)
    rec("DELETE", "/delete_customer/%s" % new_c, note="again")
    rec("DELETE", "/delete_customer/x")

    # Agents.
    rec("GET", "/get_all_agents")
    rec("GET", "/get_agent/2")
    rec("GET", "/get_agent/999")
    rec("GET", "/get_agent/x")
    rec("GET", "/agents/2/permissions")
    rec("GET", "/agents/x/permissions")
    rec("POST", "/create_agent", raw="{bad")
    rec("POST", "/create_agent", {"username": ""})
    s, j = rec("POST", "/create_agent", {"first_name": "Sara", "last_name": "Ahmadi", "phone": "0912", "national_id": "",
                                         "role": "agent", "branch": "Rafsanjan", "username": "sara", "password": "s3cret",
                                         "is_active": 1, "notes": "n", "agency_share_percent": 20})
    sara = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/create_agent", {"first_name": "S", "last_name": "A", "username": "sara", "password": "x", "role": "agent"},
        note="duplicate")
    s, j = rec("POST", "/create_agent", {"first_name": "Sec", "last_name": "Retary", "username": "sec", "password": "s3cret",
                                         "role": "secretary", "is_active": 1})
    rec("POST", "/update_agent/%s" % sara, {"first_name": "Sara2", "last_name": "Ahmadi", "phone": "0913", "role": "agent",
                                             "username": "sara", "password": "", "is_active": 1})
    rec("POST", "/update_agent/999", {"first_name": "x", "username": "x", "role": "agent"})
    rec("POST", "/agents/%s/permissions" % sara, {"permissions": ["tab:map", "property:read", "customer:read"]})
    rec("POST", "/agents/%s/permissions" % sara, {"permissions": "tab:map"})
    rec("GET", "/agents/%s/permissions" % sara)
    s, j = rec("POST", "/login", {"username": "sara", "password": "s3cret"}, token=None)
    sara_token = j.get("token") if isinstance(j, dict) else None
    s, j = rec("POST", "/login", {"username": "sec", "password": "s3cret"}, token=None)
    sec_token = j.get("token") if isinstance(j, dict) else None
    for method, path in [("GET", "/get_all?page=1&page_size=2"), ("GET", "/get_all_agents"), ("GET", "/api/settings"),
                         ("GET", "/api/transactions"), ("POST", "/create_customer"), ("GET", "/my-permissions"),
                         ("GET", "/activity_log"), ("POST", "/delete"), ("GET", "/api/zones"), ("GET", "/log")]:
        rec(method, path, {} if method == "POST" else None, token=sara_token, note="narrow agent")
        rec(method, path, {} if method == "POST" else None, token=sec_token, note="secretary")

    # Contracts and templates.
    rec("GET", "/get_all_contract_templates")
    rec("GET", "/get_templates")
    rec("GET", "/get_templates?category=contract")
    rec("GET", "/get_all_contracts")
    rec("GET", "/get_all_contracts?page=1&page_size=3")
    st, hd, data = r.o.call("GET", "/get_all_contracts", None, r.admin)
    contracts = json.loads(data) or []
    for c in contracts[:3]:
        rec("GET", "/get_contract/%s" % c["id"])
    rec("GET", "/get_contract/99999")
    rec("GET", "/get_contract/x")
    rec("POST", "/create_contract_template", raw="{bad")
    rec("POST", "/create_contract_template", {"name": ""})
    s, j = rec("POST", "/create_contract_template", {"name": "فروش", "type": "sale", "category": "contract",
                                                     "body": "<p>{{date}} {{property.address}} {{buyer.first_name}} {{contract_id}}</p>"})
    tpl = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/update_contract_template/%s" % tpl, {"name": "فروش۲", "body": "<p>{{property.price}}</p>"})
    rec("POST", "/update_contract_template/999", {"name": "x"})
    rec("POST", "/resolve_contract_preview", {"template_id": tpl, "property_lat": lat, "property_lng": lng})
    rec("POST", "/resolve_contract_preview", {"template_id": 999, "property_lat": lat, "property_lng": lng})
    s, j = rec("POST", "/create_contract", {"template_id": tpl, "property_lat": lat, "property_lng": lng,
                                            "customer_id": cid})
    k1 = j.get("id") if isinstance(j, dict) else 0
    s, j = rec("POST", "/create_contract", {"template_id": tpl, "property_lat": lat, "property_lng": lng,
                                            "rent_start_date": "2025-01-01", "rent_end_date": "2026-01-01",
                                            "rent_duration_days": 365, "notification_days_before": 20})
    k2 = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/create_contract", {"template_id": "x"})
    rec("PUT", "/update_contract/%s" % k2, {"content": "<p>edited</p>"})
    rec("PUT", "/update_contract/%s" % k2, {"content": "c", "rent_start_date": "2025-02-01", "rent_end_date": "2025-03-01",
                                             "rent_duration_days": 28, "notification_days_before": 5})
    rec("PUT", "/update_contract/99999", {"content": "x"})
    rec("GET", "/get_contract/%s" % k1)
    rec("DELETE", "/delete_contract/%s" % k1)
    rec("DELETE", "/delete_contract/%s" % k1, note="again")
    rec("DELETE", "/delete_contract_template/%s" % tpl)
    rec("DELETE", "/delete_contract_template/999")

    # Rental contracts.
    for q in ["", "?page=1&page_size=3", "?status=active", "?q=تهران"]:
        rec("GET", "/api/rental-contracts" + q)
    rec("GET", "/api/rental-contracts/expiring")
    rec("GET", "/api/rental-contracts/expiring?days=400")
    rec("GET", "/api/rental-contracts/check-expiring")
    rec("POST", "/api/rental-contracts", raw="{bad")
    rec("POST", "/api/rental-contracts", {"property_lat": 0, "property_lng": 0})
    rec("POST", "/api/rental-contracts", {"property_lat": 1, "property_lng": 2})
    rec("POST", "/api/rental-contracts", {"property_lat": lat, "property_lng": lng, "rent_duration_days": "long"})
    s, j = rec("POST", "/api/rental-contracts", {"property_lat": lat, "property_lng": lng, "customer_id": cid,
                                                 "rent_start_date": "2025-01-01", "rent_duration_days": 365,
                                                 "notification_days_before": 10, "content": "<p>signed</p>"})
    rid = j.get("id") if isinstance(j, dict) else 0
    rec("PUT", "/api/rental-contracts/%s" % rid, {"rent_start_date": "2025-03-01", "rent_duration_days": 31,
                                                   "notification_days_before": 0})
    rec("PUT", "/api/rental-contracts/99999", {"rent_start_date": "2025-01-01"})
    rec("PUT", "/api/rental-contracts/x", {})
    rec("GET", "/api/rental-contracts?page=1")

    # Accounting.
    acc_lists = ["/api/transaction-categories", "/api/transactions", "/api/transactions?page=1&page_size=5",
                 "/api/transactions?show_drafts=true&page=1", "/api/transactions?type=income&page=1",
                 "/api/transactions?after_id=999999&page_size=4", "/api/bank-accounts", "/api/invoices",
                 "/api/invoices?page=1&page_size=4", "/api/invoices?status=paid", "/api/invoices?after_id=99999&page_size=3",
                 "/api/commissions", "/api/commissions?page=1&page_size=3", "/api/commissions?status=draft",
                 "/api/salary-configs", "/api/salaries", "/api/salaries?page=1", "/api/salary-advances",
                 "/api/salary-advances?show_drafts=true", "/api/reports/pnl", "/api/reports/pnl?from=2020-01-01&to=2030-01-01",
                 "/api/reports/commissions", "/api/reports/dashboard", "/api/deals/pending"]
    for p in acc_lists:
        rec("GET", p)
    for kind in ["transactions", "bank-accounts", "invoices", "commissions", "salaries"]:
        st, hd, data = r.o.call("GET", "/api/%s?page=1&page_size=3" % kind, None, r.admin)
        try:
            lst = json.loads(data)
        except Exception:
            lst = None
        i = first(lst)
        if i is not None:
            rec("GET", "/api/%s/%s" % (kind, i))
        rec("GET", "/api/%s/99999" % kind)
        rec("GET", "/api/%s/x" % kind)
    st, hd, data = r.o.call("GET", "/api/bank-accounts", None, r.admin)
    bank = first(json.loads(data)) or 1
    rec("GET", "/api/bank-accounts/%s/transactions" % bank)
    rec("GET", "/api/bank-accounts/%s/transactions?page=1&page_size=3" % bank)
    st, hd, data = r.o.call("GET", "/api/invoices?page=1&page_size=3", None, r.admin)
    inv = first(json.loads(data)) or 1
    rec("GET", "/api/invoices/%s/items" % inv)
    rec("GET", "/api/invoices/%s/payments" % inv)
    rec("GET", "/api/salary-configs/2")
    rec("GET", "/api/salary-configs/999")
    # Writes.
    s, j = rec("POST", "/api/transaction-categories", {"name": "هزینه تست", "type": "expense", "icon": "x"})
    cat = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/transaction-categories", {"name": "", "type": "expense"})
    rec("PUT", "/api/transaction-categories/%s" % cat, {"name": "هزینه تست۲", "type": "expense"})
    s, j = rec("POST", "/api/bank-accounts", {"name": "حساب تست", "bank_name": "ملی", "account_number": "123",
                                              "initial_balance": 1000000, "currency": "IRR"})
    acct = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/bank-accounts", {"name": 5})
    rec("PUT", "/api/bank-accounts/%s" % acct, {"name": "حساب تست۲", "bank_name": "ملت", "initial_balance": 2000000})
    s, j = rec("POST", "/api/transactions", {"type": "expense", "amount": 250000, "category_id": cat,
                                             "bank_account_id": acct, "description": "خرید",
                                             "transaction_date": "2025-05-05", "status": "confirmed"})
    tx = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/transactions", {"type": "expense", "amount": "x"})
    rec("POST", "/api/transactions", {"type": "nonsense", "amount": 5})
    rec("PUT", "/api/transactions/%s" % tx, {"type": "expense", "amount": 300000, "category_id": cat,
                                              "bank_account_id": acct, "transaction_date": "2025-05-06"})
    rec("GET", "/api/transactions/%s" % tx)
    rec("GET", "/api/bank-accounts/%s" % acct)
    s, j = rec("POST", "/api/invoices", {"type": "sale", "customer_id": cid, "issue_date": "2025-05-01",
                                         "due_date": "2025-06-01", "description": "فاکتور", "total_amount": 300000,
                                         "items": [{"description": "خدمت", "quantity": 2, "unit_price": 150000}]})
    iv = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/invoices", {"items": "x"})
    rec("PUT", "/api/invoices/%s" % iv, {"type": "sale", "customer_id": cid, "issue_date": "2025-05-02",
                                          "description": "فاکتور۲"})
    s, j = rec("POST", "/api/invoices/%s/items" % iv, {"description": "مورد", "quantity": 1, "unit_price": 50000})
    item = j.get("id") if isinstance(j, dict) else 0
    rec("GET", "/api/invoices/%s/items" % iv)
    rec("PATCH", "/api/invoices/%s/status" % iv, {"status": "sent"})
    rec("PATCH", "/api/invoices/%s/status" % iv, {"status": "bogus"})
    s, j = rec("POST", "/api/invoices/%s/payments" % iv, {"amount": 100000, "payment_date": "2025-05-10",
                                                          "bank_account_id": acct})
    pay = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/invoices/%s/payments" % iv, {"amount": 999999999999, "bank_account_id": acct})
    rec("GET", "/api/invoices/%s/payments" % iv)
    rec("GET", "/api/invoices/%s" % iv)
    rec("DELETE", "/api/invoice-payments/%s" % pay)
    rec("DELETE", "/api/invoices/%s/items/%s" % (iv, item))
    rec("DELETE", "/api/invoices/%s/items/99999" % iv)
    s, j = rec("POST", "/api/commissions", {"agent_id": 2, "deal_amount": 1000000000, "commission_percentage": 2,
                                            "commission_amount": 20000000, "property_lat": lat, "property_lng": lng, "deal_type": "sale",
                                            "description": "کمیسیون"})
    com = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/commissions", {"agent_id": "x"})
    rec("PUT", "/api/commissions/%s" % com, {"agent_id": 2, "deal_amount": 2000000000, "commission_percentage": 1.5})
    rec("PATCH", "/api/commissions/%s/status" % com, {"status": "confirmed"})
    rec("GET", "/api/commissions/%s" % com)
    s, j = rec("POST", "/api/salary-configs", {"agent_id": sara, "base_salary": 10000000, "commission_rate": 10})
    sc = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/salary-configs", {"agent_id": sara, "base_salary": 1}, note="again")
    rec("PUT", "/api/salary-configs/%s" % sc, {"base_salary": 12000000, "commission_rate": 12, "is_active": True})
    s, j = rec("POST", "/api/salaries", {"agent_id": sara, "month": 2, "year": 1404, "bonus": 5000, "deductions": 1000})
    sal = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/salaries", {"agent_id": sara, "month": 13, "year": 1404})
    rec("PUT", "/api/salaries/%s" % sal, {"bonus": 7000, "deductions": 0, "notes": "n"})
    rec("PATCH", "/api/salaries/%s/pay" % sal, {"bank_account_id": acct, "payment_date": "2025-05-20"})
    rec("PATCH", "/api/salaries/%s/pay" % sal, {"bank_account_id": acct}, note="again")
    s, j = rec("POST", "/api/salary-advances", {"agent_id": sara, "amount": 300000, "repay_month": 3, "repay_year": 1404,
                                                "bank_account_id": acct, "description": "مساعده"})
    adv = j.get("id") if isinstance(j, dict) else 0
    rec("PUT", "/api/salary-advances/%s" % adv, {"amount": 400000, "repay_month": 4, "repay_year": 1404})
    rec("PATCH", "/api/salary-advances/%s/status" % adv, {"status": "approved"})
    rec("PATCH", "/api/salary-advances/%s/status" % adv, {"status": "bogus"})
    rec("GET", "/api/salary-advances?show_drafts=true")
    s, j = rec("POST", "/api/deals/close", {"property_lat": lat, "property_lng": lng, "deal_type": "sale",
                                            "deal_amount": 3000000000, "agent_id": 2, "customer_id": cid,
                                            "commission_amount": 60000000})
    deal = j.get("id", j.get("invoice_id")) if isinstance(j, dict) else 0
    rec("POST", "/api/deals/close", {"deal_amount": "x"})
    rec("GET", "/api/deals/pending")
    rec("POST", "/api/deals/confirm/%s" % deal, {"bank_account_id": acct})
    rec("POST", "/api/deals/confirm/99999", {})
    for p in ["/api/reports/pnl", "/api/reports/commissions", "/api/reports/dashboard", "/api/transactions?page=1",
              "/api/invoices?page=1", "/api/commissions?page=1", "/api/salaries", "/api/bank-accounts"]:
        rec("GET", p, note="after writes")
    rec("GET", "/api/customers/%s/history" % cid, note="after writes")
    rec("DELETE", "/api/salary-advances/%s" % adv)
    rec("DELETE", "/api/commissions/%s" % com)
    rec("DELETE", "/api/invoices/%s" % iv)
    rec("DELETE", "/api/transactions/%s" % tx)
    rec("DELETE", "/api/salary-configs/%s" % sc)
    rec("DELETE", "/api/transaction-categories/%s" % cat)
    rec("DELETE", "/api/bank-accounts/%s" % acct)
    rec("DELETE", "/api/bank-accounts/99999")

    # Export.
    rec("POST", "/api/accounting/export", {"sections": ["summary"]}, binary=True)
    rec("POST", "/api/accounting/export", {"sections": ["bogus"]}, binary=True)
    rec("POST", "/api/accounting/export", raw="{bad", binary=True)

    # Properties: types, create, edit, delete.
    rec("POST", "/add_type", {"Name": "ویلا تست", "Icon": "#ff0000"})
    rec("POST", "/add_type", raw="{bad")
    rec("POST", "/edit_types", {"Id": 2, "Name": "باغ", "Icon": "#00ff00"})
    rec("POST", "/edit_types", {"Id": 99, "Name": "x", "Icon": "y"})
    rec("GET", "/get_types")
    body = {"Type": 1, "Metraj": "120", "Dimension": "10x12", "Address": "Tehran, Azadi 5", "Price": 5000000,
            "Lat": 35.7123, "Lng": 51.4123, "Phone": "0912", "Desc": "sunny", "Water": 1, "Gas": 0, "Electricity": 1,
            "AgentID": 2, "Status": "available", "CustomerID": 0, "SoldToCustomerID": 0, "PrepaidPrice": 0,
            "MonthlyRent": 0, "DealType": "sale", "PublishWeb": 1}
    rec("POST", "/create", body)
    rec("POST", "/create", body, note="again")
    rec("POST", "/create", raw="{bad")
    rec("POST", "/create", dict(body, Lat=1.5, Lng=2.5), headers={"X-Database": "archive"})
    rec("POST", "/create", dict(body, Price="x"))
    rec("GET", "/properties/get?lat=35.7123&lng=51.4123")
    rec("POST", "/edit", dict(body, Price=6000000, Status="sold", SoldToCustomerID=cid))
    rec("POST", "/edit", dict(body, Lat=1, Lng=1))
    rec("GET", "/properties/get?lat=35.7123&lng=51.4123")
    rec("GET", "/get_all?page=1&page_size=3&status=sold")
    # Images.
    rec("GET", "/api/property-images?lat=%s&lng=%s" % (lat, lng))
    rec("GET", "/api/property-images?lat=35.7123&lng=51.4123")
    rec("GET", "/api/property-images")
    jpeg = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffdb004300") + b"\x08" * 64 + bytes.fromhex("ffd9")
    raw, ctype = multipart([("lat", "35.7123"), ("lng", "51.4123")], [("images", "a.jpg", "image/jpeg", jpeg)])
    rec("POST", "/api/property-images/upload", raw=raw, content_type=ctype)
    raw, ctype = multipart([("lat", "35.7123"), ("lng", "51.4123")], [("images", "a.txt", "text/plain", b"hello")])
    rec("POST", "/api/property-images/upload", raw=raw, content_type=ctype)
    rec("POST", "/api/property-images/upload", {"lat": 1.5, "lng": 2.5})
    st, hd, data = r.o.call("GET", "/api/property-images?lat=35.7123&lng=51.4123", None, r.admin)
    img = first(json.loads(data) or [])
    rec("PUT", "/api/property-images/%s/reorder" % img, {"display_order": 3})
    rec("PUT", "/api/property-images/999/reorder", {"display_order": 1})
    rec("PUT", "/api/property-images/x/reorder", {"display_order": 1})
    rec("GET", "/api/property-images?lat=35.7123&lng=51.4123")
    rec("DELETE", "/api/property-images/%s" % img)
    rec("DELETE", "/api/property-images/999")
    rec("POST", "/delete", {"Lat": 35.7123, "Lng": 51.4123})
    rec("POST", "/delete", {"Lat": 35.7123, "Lng": 51.4123}, note="again")
    rec("POST", "/delete", {"lat": 1, "lng": 1})
    rec("POST", "/delete_type", {"Id": 99, "Name": "", "Icon": ""})

    # Zones.
    rect = lambda a, b, c, d: json.dumps({"type": "Polygon", "coordinates": [[[b, a], [d, a], [d, c], [b, c], [b, a]]]})
    rec("GET", "/api/zones")
    rec("POST", "/api/zones", raw="{oops")
    rec("POST", "/api/zones", {"name": "", "geojson": rect(35.70, 51.40, 35.72, 51.42)})
    s, j = rec("POST", "/api/zones", {"name": "شمال", "color": "#ef4444", "geojson": rect(35.70, 51.40, 35.72, 51.42),
                                      "agent_ids": [2, sara]})
    z1 = j.get("id") if isinstance(j, dict) else 0
    rec("POST", "/api/zones", {"name": "روی هم", "geojson": rect(35.71, 51.41, 35.73, 51.43)})
    rec("POST", "/api/zones", {"name": "جنوب", "geojson": rect(35.72, 51.40, 35.74, 51.42), "agent_ids": []})
    rec("PUT", "/api/zones/%s" % z1, {"name": "شمال۲", "color": "#3b82f6", "geojson": rect(35.70, 51.40, 35.72, 51.42),
                                       "agent_ids": [2]})
    rec("PUT", "/api/zones/999", {"name": "x", "geojson": rect(1, 1, 2, 2)})
    rec("GET", "/api/zones")
    rec("GET", "/api/zones/lookup?lat=35.71&lng=51.41")
    rec("GET", "/api/zones/lookup?lat=1&lng=1")
    rec("GET", "/api/zones/lookup")
    rec("DELETE", "/api/zones/%s" % z1)
    rec("DELETE", "/api/zones/999")

    # Backups and archive.
    rec("GET", "/api/backups/usb")
    rec("PUT", "/api/backups/usb", {"drive": "/not/a/drive"})
    rec("POST", "/api/backups/usb/sync", {})
    rec("POST", "/api/archive/run", {"dry_run": "yes"})
    rec("POST", "/api/archive/run", {"dry_run": True})
    rec("GET", "/api/archive/status")
    rec("POST", "/api/archive/run", {"dry_run": False})
    rec("GET", "/api/archive/status", note="after run")
    rec("GET", "/get_all?page=1&page_size=3", headers={"X-Database": "archive"})
    rec("GET", "/get_all?page=1&page_size=3&db=archive")
    rec("GET", "/api/invoices?page=1&page_size=3", headers={"X-Database": "archive"})
    rec("GET", "/get_all_customers?page=1&page_size=3", token=archive_token)
    rec("POST", "/create_customer", {"first": "a", "last": "b", "phone1": "0912"}, token=archive_token)
    rec("POST", "/agents/1/permissions", {"permissions": []}, headers={"X-Database": "archive"})

    # Activity log and reverts.
    for q in ["", "?page=1&page_size=5", "?entity_type=customer", "?action=create&page=1&page_size=3",
              "?agent_id=1&page=2&page_size=4"]:
        rec("GET", "/activity_log" + q)
    st, hd, data = r.o.call("GET", "/activity_log?page=1&page_size=200", None, r.admin)
    entries = (json.loads(data) or {}).get("entries") or []
    # Reverts newest first, of every kind the log holds.
    seen = set()
    for e in entries:
        key = (e.get("action"), e.get("entity_type"))
        if key in seen:
            continue
        seen.add(key)
        rec("POST", "/revert_activity/%s" % e["id"], {}, note="%s %s" % key)
    rec("POST", "/revert_activity/99999", {})
    rec("POST", "/revert_activity/x", {})
    rec("GET", "/activity_log?page=1&page_size=10", note="after reverts")
    rec("GET", "/get_all_customers?page=1&page_size=5", note="after reverts")
    rec("GET", "/get_types", note="after reverts")

    # Type deletion, agents deletion, logout.
    rec("POST", "/delete_type", {"Id": 1, "Name": "", "Icon": ""})
    rec("DELETE", "/delete_agent/%s" % sara)
    rec("DELETE", "/delete_agent/999")
    rec("DELETE", "/delete_agent/x")
    rec("GET", "/get_all_agents")
    rec("GET", "/log", loose=True, note="status only")
    rec("POST", "/logout", None)
    rec("GET", "/me", note="after logout")


def blocks(text):
    out = {}
    for block in text.split("\n\n### "):
        head = block.split("\n", 1)[0]
        key = head
        n = 1
        while key in out:
            n += 1
            key = "%s #%d" % (head, n)
        out[key] = block
    return out


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    first_out = record(args[0])
    if len(args) == 3 and args[1] == "--compare":
        second_out = record(args[2])
        # Answers that differ between two runs of the same program (ties in time stamps ordering rows,
        # workbook sizes) are not held against the other one.
        again = blocks(record(args[0]))
        a, b = blocks(first_out), blocks(second_out)
        unstable = [k for k in a if again.get(k) != a[k]]
        differ = [k for k in a if a[k] != b.get(k) and k not in unstable] + [k for k in b if k not in a]
        for k in differ:
            print("\n".join(difflib.unified_diff(a.get(k, "").splitlines(), b.get(k, "").splitlines(),
                                                args[0], args[2], lineterm="")))
        print("%d requests; %d differ; %d unstable between two runs of %s%s" % (
            len(a), len(differ), len(unstable), args[0], (": " + ", ".join(unstable)) if unstable else ""))
        return 1 if differ else 0
    sys.stdout.write(first_out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
